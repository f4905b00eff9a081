// The tone and the encoders' runs for the tests of encoded music.
#include "tests/builders/encoded_songs.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>

#include "tests/builders/test_files.h"
#include "tests/builders/umx_builder.h"
#include "tests/harness/tool_checks.h"

Tone FallingTone(int rate, int count) {
  Tone tone;
  double phase = 0;
  for (int i = 0; i < count; ++i) {
    // Summing each sample's step keeps the wave unbroken while the pitch slides: 880 Hz at i = 0,
    // 440 Hz at i = rate, one second in.
    phase += 2 * M_PI * (880.0 - 440.0 * i / rate) / rate;
    // Through int16_t first, since converting a negative double straight to an unsigned type is
    // undefined.
    AppendU16(tone.samples, static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(phase))));
  }
  tone.wave = "RIFF";
  // The size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8 of the
  // data chunk's header, then the samples.
  AppendU32(tone.wave, static_cast<uint32_t>(36 + tone.samples.size()));
  tone.wave += "WAVEfmt ";
  AppendU32(tone.wave, 16);
  AppendU16(tone.wave, 1);  // PCM,
  AppendU16(tone.wave, 1);  // mono,
  AppendU32(tone.wave, static_cast<uint32_t>(rate));
  AppendU32(tone.wave, static_cast<uint32_t>(rate * 2));
  AppendU16(tone.wave, 2);
  AppendU16(tone.wave, 16);
  tone.wave += "data";
  AppendU32(tone.wave, static_cast<uint32_t>(tone.samples.size()));
  tone.wave += tone.samples;
  return tone;
}

// The result is empty when Shell gives false. Both scratch files are removed either way, after the
// output is read.
std::string Encoded(const Tone& tone, const std::string& scratch,
                    const std::function<std::string(const std::string&, const std::string&)>& command) {
  const std::string in = scratch + ".wav";
  const std::string out = scratch + ".out";
  WriteBytes(in, tone.wave);
  const std::string encoded = Shell(command(in, out)) ? ReadBytes(out) : "";
  unlink(in.c_str());
  unlink(out.c_str());
  return encoded;
}
