// The songs of the trackers that no free package ships, laid out byte by
// byte as each tracker writes them.
#include "tests/builders/tracker_songs.h"

#include <cstdint>

#include "tests/builders/umx_builder.h"

namespace {

void AppendText(std::string& out, const std::string& text, size_t size) {
  std::string field = text.substr(0, size);
  field.resize(size, '\0');
  out += field;
}

void AppendByte(std::string& out, int value) { out += static_cast<char>(value); }

// Three instruments, each one cycle of a wave, 8-bit; played looped, each
// is a tone of its own colour.
constexpr int Cycle = 64;
constexpr int SampleCount = 3;

std::string Wave(int sample, bool is_unsigned) {
  std::string wave;
  for (int i = 0; i < Cycle; ++i) {
    int value;
    if (sample == 0) {
      value = i < Cycle / 2 ? -96 + i * 6 : 96 - (i - Cycle / 2) * 6;  // Triangle.
    } else if (sample == 1) {
      value = i < Cycle / 2 ? 80 : -80;  // Square.
    } else {
      value = -100 + i * 200 / Cycle;  // Saw.
    }
    wave += static_cast<char>(is_unsigned ? value + 128 : value);
  }
  return wave;
}

std::string Waves(bool is_unsigned) {
  std::string waves;
  for (int sample = 0; sample < SampleCount; ++sample) waves += Wave(sample, is_unsigned);
  return waves;
}

// The sample names, and the file names of the formats that keep one.
const char* const SampleNames[SampleCount] = {"Triangle", "Square", "Saw"};
const char* const SampleFiles[SampleCount] = {"TRIANGLE.RAW", "SQUARE.RAW", "SAW.RAW"};

// The tune: semitones above C, a note every fourth row of 32; the second
// pattern plays it a fourth higher.
constexpr int Melody[] = {0, 4, 7, 12, 7, 4, 0, -5};

// The note of a pattern's row on its melody channel, or -1 for none.
int MelodyNote(int pattern, int row) {
  if (row % 4 != 0 || row >= 32) return -1;
  return Melody[row / 4] + (pattern == 1 ? 5 : 0);
}

// Two patterns, played first, second, first.
constexpr int Patterns = 2;
constexpr int Orders = 3;
constexpr int OrderList[Orders] = {0, 1, 0};

std::vector<std::string> Names(const char* const (&names)[SampleCount]) {
  return std::vector<std::string>(std::begin(names), std::end(names));
}

}  // namespace

TrackerSong ScreamTracker2Song() {
  // The header; 31 sample headers; 128 orders (99 ends the song); the
  // patterns, of 64 rows of 4 channels of 4 bytes; the samples, each on a
  // 16-byte paragraph that its header names.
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
  AppendByte(out, Patterns);
  AppendByte(out, 64);    // Global volume.
  out.append(13, '\0');

  const size_t samples_at = 48 + 31 * 32 + 128 + Patterns * Rows * Channels * 4;
  for (int sample = 0; sample < 31; ++sample) {
    const bool used = sample < SampleCount;
    AppendText(out, used ? SampleFiles[sample] : "", 12);
    AppendByte(out, 0);
    AppendByte(out, 0);  // The instrument disk.
    AppendU16(out, used ? static_cast<uint32_t>((samples_at + sample * Cycle) / 16) : 0);
    AppendU16(out, used ? Cycle : 0);
    AppendU16(out, 0);                      // Loop start,
    AppendU16(out, used ? Cycle : 0xFFFF);  // loop end (0xFFFF: no loop).
    AppendByte(out, used ? 64 : 0);
    AppendByte(out, 0);
    AppendU16(out, 8363);  // C-3 plays the cycle at 130 Hz.
    out.append(4, '\0');
    AppendU16(out, 0);
  }
  for (int order = 0; order < 128; ++order) AppendByte(out, order < Orders ? OrderList[order] : 99);

  for (int pattern = 0; pattern < Patterns; ++pattern) {
    for (int row = 0; row < Rows; ++row) {
      for (int channel = 0; channel < Channels; ++channel) {
        // The melody on the first channel (a sample per pattern), the saw
        // on every eighth row of the second.
        int pitch = -1;
        int sample = 0;
        if (channel == 0 && MelodyNote(pattern, row) >= 0) {
          pitch = 4 * 12 + MelodyNote(pattern, row);
          sample = 1 + pattern;
        } else if (channel == 1 && row % 8 == 0) {
          pitch = 3 * 12;
          sample = 3;
        }
        if (pitch >= 0) {
          AppendByte(out, (pitch / 12) << 4 | pitch % 12);
          AppendByte(out, sample << 3 | (64 & 7));  // Volume 64.
          AppendByte(out, (64 >> 3) << 4);           // No command.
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
  }
  out += Waves(false);
  return {out, {"stm", SongTitle, "", Channels, Orders, Patterns, 31, Names(SampleFiles)}};
}

TrackerSong FarandoleSong() {
  // The 98-byte header; the song text; the order block (256 orders, the
  // pattern count, the song length, the loop order, 256 pattern sizes); the
  // patterns, where the header says; the map of samples present, and each
  // one's header and data.
  constexpr int Rows = 32;
  constexpr int Channels = 16;
  const std::string message = "Written by the SonoRifter tests.";
  constexpr size_t OrderBlock = 256 + 3 + 256 * 2;
  std::string out = "FAR\xFE";
  AppendText(out, SongTitle, 40);
  out += "\r\n\x1A";
  AppendU16(out, static_cast<uint32_t>(98 + message.size() + OrderBlock));  // Patterns begin.
  AppendByte(out, 0x10);  // Version 1.0.
  for (int channel = 0; channel < Channels; ++channel) AppendByte(out, 1);  // All on.
  out.append(9, '\0');   // The editor's state.
  AppendByte(out, 4);    // Speed.
  for (int channel = 0; channel < Channels; ++channel) AppendByte(out, channel % 2 ? 11 : 4);
  out.append(4, '\0');   // The editor's marks.
  AppendU16(out, static_cast<uint32_t>(message.size()));
  out += message;

  for (int order = 0; order < 256; ++order) AppendByte(out, order < Orders ? OrderList[order] : 0xFF);
  AppendByte(out, Patterns);
  AppendByte(out, Orders);
  AppendByte(out, 0);  // Loop to the first order.
  const size_t pattern_size = 2 + Rows * Channels * 4;
  for (int pattern = 0; pattern < 256; ++pattern) {
    AppendU16(out, pattern < Patterns ? static_cast<uint32_t>(pattern_size) : 0);
  }

  for (int pattern = 0; pattern < Patterns; ++pattern) {
    AppendByte(out, Rows - 1);  // The row the pattern breaks after,
    AppendByte(out, 0);         // and its tempo.
    for (int row = 0; row < Rows; ++row) {
      for (int channel = 0; channel < Channels; ++channel) {
        // Note (from 1), sample (from 0), volume and effect.
        if (channel == 0 && MelodyNote(pattern, row) >= 0) {
          AppendByte(out, 3 * 12 + MelodyNote(pattern, row) + 1);
          AppendByte(out, pattern);
          AppendByte(out, 0x0F);
          AppendByte(out, 0);
        } else if (channel == 1 && row % 8 == 0) {
          AppendByte(out, 2 * 12 + 1);
          AppendByte(out, 2);
          AppendByte(out, 0x0F);
          AppendByte(out, 0);
        } else {
          out.append(4, '\0');
        }
      }
    }
  }

  // The map of the 64 sample slots: the first three are present.
  AppendByte(out, (1 << SampleCount) - 1);
  out.append(7, '\0');
  for (int sample = 0; sample < SampleCount; ++sample) {
    AppendText(out, SampleNames[sample], 32);
    AppendU32(out, Cycle);
    AppendByte(out, 0);   // Finetune.
    AppendByte(out, 15);  // Volume.
    AppendU32(out, 0);    // Loop start,
    AppendU32(out, Cycle);  // loop end.
    AppendByte(out, 0);       // 8-bit.
    AppendByte(out, 1 << 3);  // Looped.
    out += Wave(sample, false);
  }
  return {out, {"far", SongTitle, message, Channels, Orders, Patterns, SampleCount, Names(SampleNames)}};
}

TrackerSong MultiTrackerSong() {
  // The 66-byte header; the sample headers; 128 orders; the tracks, each
  // 64 rows of 3 bytes; a row of 32 track numbers for each pattern; the
  // comment, in lines of 40 characters; the samples.
  constexpr int Rows = 64;
  constexpr int Channels = 4;
  constexpr int Tracks = 3;
  const std::string comment_lines[] = {"Written by the SonoRifter tests,", "to be read back."};
  std::string comment;
  for (const std::string& line : comment_lines) AppendText(comment, line, 40);

  std::string out = "MTM\x10";
  AppendText(out, SongTitle, 20);
  AppendU16(out, Tracks);
  AppendByte(out, Patterns - 1);  // The last pattern's number,
  AppendByte(out, Orders - 1);    // and the last order's.
  AppendU16(out, static_cast<uint32_t>(comment.size()));
  AppendByte(out, SampleCount);
  AppendByte(out, 0);
  AppendByte(out, Rows);
  AppendByte(out, Channels);
  for (int channel = 0; channel < 32; ++channel) AppendByte(out, channel % 2 ? 11 : 4);

  for (int sample = 0; sample < SampleCount; ++sample) {
    AppendText(out, SampleNames[sample], 22);
    AppendU32(out, Cycle);
    AppendU32(out, 0);      // Loop start,
    AppendU32(out, Cycle);  // loop end.
    AppendByte(out, 0);     // Finetune.
    AppendByte(out, 64);    // Volume.
    AppendByte(out, 0);     // 8-bit.
  }

  for (int order = 0; order < 128; ++order) AppendByte(out, order < Orders ? OrderList[order] : 0);

  // Tracks 1 and 2: the melody of each pattern, on samples 1 and 2; track
  // 3: the saw every eighth row.
  for (int track = 1; track <= Tracks; ++track) {
    for (int row = 0; row < Rows; ++row) {
      int note = -1;
      if (track < 3 && MelodyNote(track - 1, row) >= 0) note = 3 * 12 + MelodyNote(track - 1, row);
      if (track == 3 && row % 8 == 0) note = 2 * 12;
      if (note >= 0) {
        AppendByte(out, note << 2 | track >> 4);
        AppendByte(out, (track & 0x0F) << 4);
        AppendByte(out, 0);
      } else {
        out.append(3, '\0');
      }
    }
  }
  // Each pattern: its melody track, then the saw; 0 is the empty track.
  for (int pattern = 0; pattern < Patterns; ++pattern) {
    AppendU16(out, static_cast<uint32_t>(1 + pattern));
    AppendU16(out, 3);
    for (int channel = 2; channel < 32; ++channel) AppendU16(out, 0);
  }
  out += comment;
  out += Waves(true);  // Unsigned samples.
  return {out, {"mtm", SongTitle, comment_lines[0] + "\n" + comment_lines[1], Channels, Orders,
                Patterns, SampleCount, Names(SampleNames)}};
}

TrackerSong UltraTrackerSong(char version) {
  // The 48-byte header; the song text, in lines of 32 characters; the
  // sample count and headers; 256 orders; the last channel's and the last
  // pattern's numbers; a pan position for each channel (from version 3);
  // the patterns, a channel at a time; the samples.
  constexpr int Rows = 64;
  constexpr int Channels = 4;
  const std::string text_lines[] = {"Written by the SonoRifter tests,", "to be read back."};
  std::string out = "MAS_UTrack_V00";
  out += version;
  AppendText(out, SongTitle, 32);
  AppendByte(out, static_cast<int>(std::size(text_lines)));
  for (const std::string& line : text_lines) AppendText(out, line, 32);

  AppendByte(out, SampleCount);
  for (int sample = 0; sample < SampleCount; ++sample) {
    AppendText(out, SampleNames[sample], 32);
    AppendText(out, SampleFiles[sample], 12);
    AppendU32(out, 0);      // Loop start,
    AppendU32(out, Cycle);  // loop end.
    // Where the sample lies in the sound card's memory: its length is the
    // difference.
    AppendU32(out, static_cast<uint32_t>(sample * Cycle));
    AppendU32(out, static_cast<uint32_t>((sample + 1) * Cycle));
    AppendByte(out, 255);     // Volume.
    AppendByte(out, 1 << 3);  // Looped.
    if (version >= '4') AppendU16(out, 8363);  // Speed.
    AppendU16(out, 0);        // Finetune.
  }

  for (int order = 0; order < 256; ++order) AppendByte(out, order < Orders ? OrderList[order] : 0xFF);
  AppendByte(out, Channels - 1);
  AppendByte(out, Patterns - 1);
  if (version >= '3') {
    for (int channel = 0; channel < Channels; ++channel) AppendByte(out, channel % 2 ? 11 : 4);
  }

  // Events of note, sample, two effects and their parameters; 0xFC repeats
  // the event after it.
  const auto empty_rows = [&out](int count) {
    AppendByte(out, 0xFC);
    AppendByte(out, count);
    out.append(5, '\0');
  };
  for (int channel = 0; channel < Channels; ++channel) {
    for (int pattern = 0; pattern < Patterns; ++pattern) {
      if (channel > 1) {
        empty_rows(Rows);
        continue;
      }
      for (int row = 0; row < Rows; ++row) {
        int note = -1;
        int sample = 0;
        if (channel == 0 && MelodyNote(pattern, row) >= 0) {
          note = 4 * 12 + MelodyNote(pattern, row) + 1;
          sample = 1 + pattern;
        } else if (channel == 1 && row % 8 == 0) {
          note = 3 * 12 + 1;
          sample = 3;
        }
        if (note >= 0) {
          AppendByte(out, note);
          AppendByte(out, sample);
          out.append(3, '\0');
        } else {
          out.append(5, '\0');
        }
      }
    }
  }
  out += Waves(false);
  return {out, {"ult", SongTitle, text_lines[0] + "\n" + text_lines[1], Channels, Orders, Patterns,
                SampleCount, Names(SampleNames)}};
}

TrackerSong Composer669Song(bool extended) {
  // The 497-byte header (the message in three lines of 36 characters, the
  // counts, 128 orders, their tempos and breaks); the sample headers; the
  // patterns, of 64 rows of 8 channels of 3 bytes; the samples.
  constexpr int Rows = 64;
  constexpr int Channels = 8;
  const std::string lines[] = {SongTitle, "Written by the SonoRifter tests,", "to be read back."};
  std::string out = extended ? "JN" : "if";
  for (const std::string& line : lines) AppendText(out, line, 36);
  AppendByte(out, SampleCount);
  AppendByte(out, Patterns);
  AppendByte(out, 0);  // Loop to the first order.
  for (int order = 0; order < 128; ++order) AppendByte(out, order < Orders ? OrderList[order] : 0xFF);
  for (int order = 0; order < 128; ++order) AppendByte(out, order < Orders ? 4 : 0);  // Tempo.
  for (int order = 0; order < 128; ++order) AppendByte(out, order < Orders ? Rows - 1 : 0);  // Break.

  for (int sample = 0; sample < SampleCount; ++sample) {
    AppendText(out, SampleFiles[sample], 13);
    AppendU32(out, Cycle);
    AppendU32(out, 0);      // Loop start,
    AppendU32(out, Cycle);  // loop end.
  }

  // Each row: a note, sample and volume in two bytes, and a command.
  for (int pattern = 0; pattern < Patterns; ++pattern) {
    for (int row = 0; row < Rows; ++row) {
      for (int channel = 0; channel < Channels; ++channel) {
        int note = -1;
        int sample = 0;
        if (channel == 0 && row % 2 == 0 && MelodyNote(pattern, row / 2) >= 0) {
          note = 3 * 12 + MelodyNote(pattern, row / 2);
          sample = pattern;
        } else if (channel == 1 && row % 16 == 0) {
          note = 2 * 12;
          sample = 2;
        }
        if (note >= 0) {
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
  out += Waves(true);  // Unsigned samples.
  // The first line of the message is the title players show.
  return {out, {"669", SongTitle, lines[0] + "\n" + lines[1] + "\n" + lines[2], Channels, Orders,
                Patterns, SampleCount, Names(SampleFiles)}};
}
