// Scream Tracker II. A module is laid out as:
//    0  the song name, 20 bytes
//   20  the tracker's name, "!Scream!", the mark
//   28  an end-of-text byte, 0x1A
//   29  the file type: 2 for a module (1 is a song without samples)
//   30  the version; 32 the tempo; 33 the pattern count; 34 the volume
//   48  31 sample headers of 32 bytes
// 1040  128 orders
// 1168  the patterns, of 64 rows of 4 channels of 4 bytes, then the samples
#pragma once

#include <cstdint>

#include "extract/extract.h"
#include "extract/formats/module_bytes.h"

// The tracker's name is followed by an end-of-text byte and the file type
// of a module; the sample headers, the order list and the patterns fit in
// the file.
inline bool IsScreamTracker2Module(const ModuleBytes& module) {
  const uint8_t* header = module.at_hand;
  if (header[28] != 0x1A || header[29] != 2) return false;
  return Holds(module, 48 + 31 * 32 + 128 + int64_t{1024} * header[33]);
}

inline constexpr HeaderCheck ScreamTracker2Module = {34, IsScreamTracker2Module};

inline constexpr ModuleSignature ScreamTracker2Signatures[] = {
    {"!Scream!", 20, 6, &ScreamTracker2Module, " Found Scream Tracker II Module.", ".stm"},
};
