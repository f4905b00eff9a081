// MultiTracker. A module is laid out as:
//    0  "MTM" and the version, 0x10 for 1.0: the mark
//    4  the song name, 20 bytes
//   24  the count of tracks stored (16 bits)
//   26  the last pattern's number; 27 the last order's
//   28  the comment's length (16 bits)
//   30  the sample count; 31 attributes; 32 beats per track; 33 channels
//   34  32 pan positions
//   66  the sample headers, 37 bytes each: the name, 22 bytes; the length
//       at 22 (32 bits); loop, finetune, volume and attributes
// After the sample headers: 128 orders, the tracks of 64 rows of 3 bytes,
// 32 track numbers of 2 bytes for each pattern, the comment, the samples.
#pragma once

#include <algorithm>
#include <cstdint>

#include "extract/extract.h"
#include "extract/formats/module_bytes.h"

// 1 to 32 channels, 0 to 64 beats per track, a last order up to 127, 32 pan
// positions of 0 to 15, and all the parts after the header fit in the file.
inline bool IsMultiTrackerModule(const ModuleBytes& module) {
  const uint8_t* header = module.at_hand;
  const int tracks = static_cast<int>(LittleEndian16(header + 24));
  const int last_pattern = header[26];
  const int last_order = header[27];
  const int comment_length = static_cast<int>(LittleEndian16(header + 28));
  const int samples = header[30];
  const int beats_per_track = header[32];
  const int channels = header[33];
  if (last_order > 127 || beats_per_track > 64 || channels < 1 || channels > 32) return false;
  if (!std::all_of(header + 34, header + 66, [](uint8_t pan) { return pan <= 15; })) return false;
  const int64_t sample_bytes = SumOfLengths(module, 66, static_cast<size_t>(samples), 37, 22);
  if (sample_bytes < 0) return false;
  const int64_t size = 66 + 37 * samples + 128 + int64_t{192} * tracks +
                       int64_t{64} * (last_pattern + 1) + comment_length + sample_bytes;
  return Holds(module, size);
}

inline constexpr HeaderCheck MultiTrackerModule = {66, IsMultiTrackerModule};

inline constexpr ModuleSignature MultiTrackerSignatures[] = {
    // The version byte, 1.0, is part of the mark.
    {"MTM\x10", 0, 1, &MultiTrackerModule, " Found MultiTracker Module.", ".mtm"},
};
