#include "tests/tracker_songs.h"

#include <cstdint>
#include <vector>

#include "tests/umx_builder.h"

namespace {

void AppendText(std::string& out, const std::string& text, size_t size) {
  std::string field = text.substr(0, size);
  field.resize(size, '\0');
  out += field;
}

void AppendByte(std::string& out, int value) { out += static_cast<char>(value); }

// One cycle of a triangle wave, signed 8-bit; played looped, it is a soft
// tone.
constexpr int Cycle = 64;
std::string TriangleWave(bool is_unsigned) {
  std::string wave;
  for (int i = 0; i < Cycle; ++i) {
    const int value = i < Cycle / 2 ? -96 + i * 6 : 96 - (i - Cycle / 2) * 6;
    wave += static_cast<char>(is_unsigned ? value + 128 : value);
  }
  return wave;
}

// The tune: semitones above C, a note every fourth row of 32.
const std::vector<int> Melody = {0, 4, 7, 12, 7, 4, 0, -5};

}  // namespace

std::string ScreamTracker2Song() {
  constexpr int Rows = 64;
  constexpr int Channels = 4;
  std::string out;
  AppendText(out, SongTitle, 20);
  out += "!Scream!";
  AppendByte(out, 0x1A);
  AppendByte(out, 2);     // A module, with its samples.
  AppendByte(out, 2);     // Version 2.21.
  AppendByte(out, 21);
  AppendByte(out, 0x60);  // Speed 6.
  AppendByte(out, 1);     // One pattern.
  AppendByte(out, 64);    // Global volume.
  out.append(13, '\0');

  const size_t header_size = 48 + 31 * 32 + 128;
  const size_t pattern_size = Rows * Channels * 4;
  // Samples start on a 16-byte paragraph.
  const size_t sample_at = (header_size + pattern_size + 15) / 16 * 16;
  for (int sample = 0; sample < 31; ++sample) {
    const bool used = sample == 0;
    AppendText(out, used ? "TRIANGLE.RAW" : "", 12);
    AppendByte(out, 0);
    AppendByte(out, 0);
    AppendU16(out, used ? static_cast<uint32_t>(sample_at / 16) : 0);
    AppendU16(out, used ? Cycle : 0);
    AppendU16(out, 0);                    // Loop start,
    AppendU16(out, used ? Cycle : 0xFFFF);  // loop end (0xFFFF: no loop).
    AppendByte(out, used ? 64 : 0);
    AppendByte(out, 0);
    AppendU16(out, static_cast<uint32_t>(8363 * Cycle / 64));  // C-3 plays the cycle at 130 Hz.
    out.append(4, '\0');
    AppendU16(out, 0);
  }
  for (int order = 0; order < 128; ++order) AppendByte(out, order < 2 ? 0 : 99);

  for (int row = 0; row < Rows; ++row) {
    for (int channel = 0; channel < Channels; ++channel) {
      const size_t note_index = static_cast<size_t>(row / 4) % Melody.size();
      if (channel == 0 && row % 4 == 0 && row < 32) {
        const int pitch = 4 * 12 + Melody[note_index];
        AppendByte(out, (pitch / 12) << 4 | pitch % 12);
        AppendByte(out, 1 << 3 | (64 & 7));  // Sample 1, volume 64.
        AppendByte(out, (64 >> 3) << 4);       // No command.
        AppendByte(out, 0);
      } else {
        // Empty: no note, no sample, no volume (65), no command.
        AppendByte(out, 0xFF);
        AppendByte(out, 65 & 7);
        AppendByte(out, (65 >> 3) << 4);
        AppendByte(out, 0);
      }
    }
  }
  out.resize(sample_at, '\0');
  out += TriangleWave(false);
  return out;
}

std::string FarandoleSong() {
  constexpr int Rows = 32;
  constexpr int Channels = 16;
  const std::string message = "Written by the SonoRifter tests.";
  std::string out = "FAR\xFE";
  AppendText(out, SongTitle, 40);
  out += "\r\n\x1A";
  AppendU16(out, static_cast<uint32_t>(98 + message.size()));  // Header size.
  AppendByte(out, 0x10);  // Version 1.0.
  for (int channel = 0; channel < Channels; ++channel) AppendByte(out, 1);  // All on.
  out.append(9, '\0');   // The editor's state.
  AppendByte(out, 4);    // Speed.
  for (int channel = 0; channel < Channels; ++channel) AppendByte(out, channel % 2 ? 11 : 4);
  out.append(4, '\0');   // The editor's marks.
  AppendU16(out, static_cast<uint32_t>(message.size()));
  out += message;

  // Orders, the pattern count, the song length, the loop, the pattern sizes.
  AppendByte(out, 0);
  AppendByte(out, 0);
  out.append(254, '\xFF');
  AppendByte(out, 1);
  AppendByte(out, 2);
  AppendByte(out, 0);
  const size_t pattern_size = 2 + Rows * Channels * 4;
  for (int pattern = 0; pattern < 256; ++pattern) {
    AppendU16(out, pattern == 0 ? static_cast<uint32_t>(pattern_size) : 0);
  }

  AppendByte(out, Rows - 1);  // The row the pattern breaks after.
  AppendByte(out, 0);
  for (int row = 0; row < Rows; ++row) {
    for (int channel = 0; channel < Channels; ++channel) {
      if (channel == 0 && row % 4 == 0) {
        const size_t note_index = static_cast<size_t>(row / 4) % Melody.size();
        AppendByte(out, 3 * 12 + Melody[note_index] + 1);  // Note, from 1.
        AppendByte(out, 0);     // Sample 0.
        AppendByte(out, 0x0F);  // Loud.
        AppendByte(out, 0);
      } else {
        out.append(4, '\0');
      }
    }
  }

  // The map of the 64 samples present: only the first.
  AppendByte(out, 1);
  out.append(7, '\0');
  AppendText(out, "Triangle", 32);
  AppendU32(out, Cycle);
  AppendByte(out, 0);   // Finetune.
  AppendByte(out, 15);  // Volume.
  AppendU32(out, 0);
  AppendU32(out, Cycle);
  AppendByte(out, 0);     // 8-bit.
  AppendByte(out, 1 << 3);  // Looped.
  out += TriangleWave(false);
  return out;
}

std::string MultiTrackerSong() {
  constexpr int Rows = 64;
  constexpr int Channels = 4;
  std::string out = "MTM\x10";
  AppendText(out, SongTitle, 20);
  AppendU16(out, 1);     // One track stored,
  AppendByte(out, 0);    // one pattern (the last is number 0),
  AppendByte(out, 1);    // two orders.
  AppendU16(out, 0);     // No comment.
  AppendByte(out, 1);    // One sample.
  AppendByte(out, 0);
  AppendByte(out, Rows);
  AppendByte(out, Channels);
  for (int channel = 0; channel < 32; ++channel) AppendByte(out, channel % 2 ? 11 : 4);

  AppendText(out, "Triangle", 22);
  AppendU32(out, Cycle);
  AppendU32(out, 0);
  AppendU32(out, Cycle);
  AppendByte(out, 0);   // Finetune.
  AppendByte(out, 64);  // Volume.
  AppendByte(out, 0);   // 8-bit.

  for (int order = 0; order < 128; ++order) AppendByte(out, 0);

  // The one track: a note every fourth row, sample 1, no effect.
  for (int row = 0; row < Rows; ++row) {
    if (row % 4 == 0 && row < 32) {
      const int note = 3 * 12 + Melody[static_cast<size_t>(row / 4)];
      const int sample = 1;
      AppendByte(out, note << 2 | sample >> 4);
      AppendByte(out, (sample & 0x0F) << 4);
      AppendByte(out, 0);
    } else {
      out.append(3, '\0');
    }
  }
  // Pattern 0 plays track 1 on its first channel; 0 is the empty track.
  AppendU16(out, 1);
  for (int channel = 1; channel < 32; ++channel) AppendU16(out, 0);

  out += TriangleWave(true);  // Unsigned samples.
  return out;
}

std::string UltraTrackerSong() {
  constexpr int Rows = 64;
  constexpr int Channels = 4;
  std::string out = "MAS_UTrack_V003";  // Version 3: panning, no C2 speed per sample.
  AppendText(out, SongTitle, 32);
  AppendByte(out, 0);  // No text lines.
  AppendByte(out, 1);  // One sample.
  AppendText(out, "Triangle", 32);
  AppendText(out, "TRIANGLE.RAW", 12);
  AppendU32(out, 0);      // Loop start,
  AppendU32(out, Cycle);  // loop end,
  AppendU32(out, 0);      // where the sample's data starts and ends.
  AppendU32(out, Cycle);
  AppendByte(out, 255);   // Volume.
  AppendByte(out, 1 << 3);  // Looped.
  AppendU16(out, 0);      // Finetune.

  AppendByte(out, 0);
  AppendByte(out, 0);
  out.append(254, '\xFF');
  AppendByte(out, Channels - 1);
  AppendByte(out, 0);  // One pattern.
  for (int channel = 0; channel < Channels; ++channel) AppendByte(out, channel % 2 ? 11 : 4);

  // The pattern, a channel at a time: events of note, sample, effects and
  // their two parameters; 0xFC repeats the event after it.
  for (int channel = 0; channel < Channels; ++channel) {
    if (channel != 0) {
      AppendByte(out, 0xFC);
      AppendByte(out, Rows);
      out.append(5, '\0');
      continue;
    }
    for (int row = 0; row < Rows; ++row) {
      if (row % 4 == 0 && row < 32) {
        AppendByte(out, 4 * 12 + Melody[static_cast<size_t>(row / 4)] + 1);
        AppendByte(out, 1);
        out.append(3, '\0');
      } else {
        out.append(5, '\0');
      }
    }
  }
  out += TriangleWave(false);
  return out;
}

std::string Composer669Song(bool extended) {
  constexpr int Rows = 64;
  constexpr int Channels = 8;
  std::string out = extended ? "JN" : "if";
  // The song message: three lines of 36 characters.
  AppendText(out, std::string(SongTitle) + std::string(36 - std::string(SongTitle).size(), ' ') +
                      "Written by the SonoRifter tests.", 108);
  AppendByte(out, 1);  // One sample,
  AppendByte(out, 2);  // two patterns,
  AppendByte(out, 0);  // looping to the first order.
  for (int order = 0; order < 128; ++order) AppendByte(out, order < 2 ? order : 0xFF);
  for (int order = 0; order < 128; ++order) AppendByte(out, order < 2 ? 4 : 0);  // Tempo.
  for (int order = 0; order < 128; ++order) AppendByte(out, order < 2 ? Rows - 1 : 0);  // Break.

  AppendText(out, "TRIANGLE.SAM", 13);
  AppendU32(out, Cycle);
  AppendU32(out, 0);      // Loop start,
  AppendU32(out, Cycle);  // loop end.

  // Each row: a note, sample and volume in two bytes, and a command.
  for (int pattern = 0; pattern < 2; ++pattern) {
    for (int row = 0; row < Rows; ++row) {
      for (int channel = 0; channel < Channels; ++channel) {
        if (channel == 0 && row % 8 == 0) {
          const int note = 3 * 12 + Melody[static_cast<size_t>(row / 8)] + (pattern == 1 ? 5 : 0);
          const int sample = 0;
          const int volume = 15;
          AppendByte(out, note << 2 | sample >> 4);
          AppendByte(out, (sample & 0x0F) << 4 | volume);
        } else {
          AppendByte(out, 0xFF);  // No note, no volume.
          AppendByte(out, 0);
        }
        AppendByte(out, 0xFF);  // No command.
      }
    }
  }
  out += TriangleWave(true);  // Unsigned samples.
  return out;
}
