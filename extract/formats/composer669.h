// Composer 669 and the extended form that its successor wrote. A module is
// laid out as:
//    0  "if", or "JN" in the extended form: the mark
//    2  the song message, 108 bytes
//  110  the sample count; 111 the pattern count; 112 the loop order
//  113  128 orders; 241 their 128 tempos; 369 their 128 breaks
//  497  the sample headers, 25 bytes each: the name, 13 bytes; the length
//       at 13 (32 bits); the loop's start and end
// Then the patterns, of 64 rows of 8 channels of 3 bytes, and the samples.
#pragma once

#include <algorithm>
#include <cstdint>

#include "extract/extract.h"
#include "extract/formats/module_bytes.h"

// Where the tempos start, and the highest a tempo may be.
constexpr size_t TemposAt = 241;
constexpr uint8_t MostTempo = 15;

// At most 64 samples and 128 patterns, a loop order below 128; each of the
// 128 orders names a pattern or is 0xFE or 0xFF, with a tempo of 1 to 15
// where it names a pattern (at most 15 elsewhere) and a break below 64; the
// samples and patterns fit in the file.
inline bool IsComposer669Module(const ModuleBytes& module) {
  const uint8_t* header = module.at_hand;
  // The two letters of the mark stand in package data by the thousand; at
  // nearly every such place, the first tempo is already over 15. So the
  // tempos come first.
  if (!std::all_of(header + TemposAt, header + TemposAt + 128, [](uint8_t tempo) { return tempo <= MostTempo; })) {
    return false;
  }
  const int samples = header[110];
  const int patterns = header[111];
  if (samples > 64 || patterns > 128 || header[112] >= 128) return false;
  for (int order = 0; order < 128; ++order) {
    const int pattern = header[113 + order];
    const int tempo = header[TemposAt + order];
    const int pattern_break = header[369 + order];
    const bool names_pattern = pattern < patterns;
    if (!names_pattern && pattern != 0xFE && pattern != 0xFF) return false;
    if ((names_pattern && tempo == 0) || pattern_break >= 64) return false;
  }
  const int64_t sample_bytes = SumOfLengths(module, 497, static_cast<size_t>(samples), 25, 13);
  if (sample_bytes < 0) return false;
  return Holds(module, 497 + 25 * samples + int64_t{1536} * patterns + sample_bytes);
}

// The first tempo, which rules out nearly every place where the two
// letters stand in package data, is the scan's first rule.
inline constexpr HeaderCheck Composer669Module = {497, IsComposer669Module, {TemposAt, MostTempo}};

inline constexpr ModuleSignature Composer669Signatures[] = {
    {"if", 0, 0, &Composer669Module, " Found Composer 669 Module.", ".669"},
    {"JN", 0, 0, &Composer669Module, " Found Composer 669 Module.", ".669"},
};
