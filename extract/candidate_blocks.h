// The scan's fast path: finding, a block of positions at a time, the few
// positions of a buffer where a tag may start. A position is a candidate
// when its byte and the next could be the first two bytes of a tag; the
// scan confirms candidates one by one. Every tag has two bytes at least, the
// marks of Composer 669 no more.
//
// Which pairs of bytes count is data, built from the signature table. Each
// pair is put in one of eight buckets, and four tables of sixteen entries,
// indexed by the low and the high half of each of the two bytes, give the
// buckets a half may belong to. A position is a candidate when some bucket
// holds all four of its halves: a lookup of sixteen entries is a single
// vector instruction on most processors, whatever the number of tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extract/extract.h"

constexpr size_t CandidateBlockSize = 64;

// Bucket bits by half-byte: the first byte's and the second byte's.
struct CandidateTables {
  uint8_t first_low[16];
  uint8_t first_high[16];
  uint8_t second_low[16];
  uint8_t second_high[16];
};

// The tables for the first two bytes of every tag in signatures.
// Each pair goes to the bucket it widens least, so that few other pairs
// become candidates with it.
CandidateTables MakeCandidateTables(std::span<const ModuleSignature> signatures);

// The buckets that hold the pair (first, second): not 0 for a candidate.
inline uint8_t CandidateBuckets(const CandidateTables& tables, uint8_t first, uint8_t second) {
  return tables.first_low[first & 0x0F] & tables.first_high[first >> 4] &
         tables.second_low[second & 0x0F] & tables.second_high[second >> 4];
}

// Steps from `from` a block at a time and gives the start of the first block
// of CandidateBlockSize positions that holds a candidate, with bit i of
// *candidates set when position start + i is one; or, with *candidates 0,
// the first position from which fewer than a block's worth remain before
// `positions`. data must hold one byte past the last position.
using FindCandidateBlock = size_t(const CandidateTables& tables, const uint8_t* data,
                                  size_t from, size_t positions, uint64_t* candidates);

// The fastest kernel this processor can run.
FindCandidateBlock NextCandidateBlock;

// A kernel of the build, for the tests to hold against the portable one.
struct CandidateKernel {
  const char* name;
  FindCandidateBlock* find;
};

// The portable kernel, first, and the build's others that this processor
// can run.
std::span<const CandidateKernel> CandidateKernels();

// The kernel that runs anywhere: a byte at a time.
FindCandidateBlock NextCandidateBlockPortable;
