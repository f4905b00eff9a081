// Songs that Debian's encoders make at test time, from a tone the tests
// write: Ogg Vorbis by oggenc, MP3 by lame.
#pragma once

#include <functional>
#include <string>

// A falling tone, 16-bit mono: the samples, and a WAV file of them for the
// encoders.
struct Tone {
  std::string samples;
  std::string wave;
};

// count samples of the tone at rate samples a second.
Tone FallingTone(int rate, int count);

// What an encoder makes of a tone: command(in, out) encodes the WAV file
// in into out. The files go beside scratch, a path of the test's own; ""
// when the encoder fails.
std::string Encoded(const Tone& tone, const std::string& scratch,
                    const std::function<std::string(const std::string&, const std::string&)>& command);
