// The scan's fast path: finding, a block of positions at a time, the few
// positions of a buffer where a tag may stand. A position is a candidate
// when its byte and the next could be the search pair of a tag, two bytes
// at a fixed place in it (ModuleSignature::search_pair_at); the scan
// confirms candidates one by one. Every tag has two bytes at least, and
// some no more.
//
// Which pairs of bytes count is data, built from the signature table by the
// compiler (CandidateTables). Each pair is put in one of eight buckets, and
// four tables of sixteen entries, indexed by the low and the high half of
// each of the two bytes, give the buckets a half may belong to. A position
// is a candidate when some bucket holds all four of its halves: a lookup
// of sixteen entries is a single vector instruction on most processors,
// whatever the number of tags.
//
// The vector kernels hold a block's candidates to the byte before the pair
// too, where a pair stands: the tag's own byte there, where the pair
// doesn't open the tag, by eight buckets of their own over the three
// bytes; a kernel that looks a byte up whole (a table of 128 entries in one
// instruction) by vector lookups, the others by a look at each candidate.
// Real package data holds a tag's pair dozens of times a megabyte, and
// three of its bytes together hardly ever: each candidate costs the scan a
// look at its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extract/derived/candidate_tables.h"

constexpr size_t CandidateBlockSize = 64;

// A block of CandidateBlockSize positions that holds candidates: its first
// position, and bit i set when position start + i is one.
struct CandidateBlock {
  size_t start;
  uint64_t candidates;
};

// The most blocks one call of a kernel hands over. Handing over many
// spares the kernel a return and a start for each block it finds, which
// in package data cost more than looking at the blocks between, and lets
// a kernel look at many blocks before it writes any.
constexpr size_t MostCandidateBlocks = 256;

// Steps from `from` a block at a time while a whole block of positions
// lies before `positions`, and writes each block that holds a candidate to
// found, in order, until MostCandidateBlocks of them are there (a kernel
// that takes many blocks at a time stops sooner, where the room left can't
// hold all it may find in them). Gives how many it wrote, and sets *next
// to the first position it did not look at: where it stopped, or the first
// from which fewer than a block's worth remain. data must hold the byte
// before `from` and one byte past the last position.
using FindCandidateBlocks = size_t(const CandidateTables& tables, const uint8_t* data,
                                   size_t from, size_t positions, CandidateBlock* found,
                                   size_t* next);

// The blocks a kernel that takes many at a time looks at in one chunk:
// 8 KiB, the fastest on real package data of 4, 8 and 16 KiB, and small
// enough that a second pass over it finds its bytes still in the
// first-level cache.
constexpr size_t ChunkBlocks = 128;

// The kernel a run scans with: the one that SONORIFT_KERNEL names, where
// this build has it and this processor can run it; the fastest otherwise.
// It is chosen once, at the first call.
FindCandidateBlocks NextCandidateBlocks;

// A kernel of the build, for the tests to hold against the portable one.
struct CandidateKernel {
  // The name SONORIFT_KERNEL picks it by: "portable", "ssse3", "avx2",
  // "avx512", "avx512vbmi", "neon" or "simd128" (WebAssembly).
  const char* name;
  FindCandidateBlocks* find;
  // Whether it holds the candidates of the pair's buckets (CandidateBuckets)
  // to the byte before the pair too (TripleBuckets).
  bool looks_before = false;
};

// The portable kernel, first, and the build's others that this processor
// can run, each faster than the one before it.
std::span<const CandidateKernel> CandidateKernels();

// Of kernels, the one named pinned (nullptr for none), or the last when
// none is: a name this processor lacks, or that no kernel has, changes
// nothing.
const CandidateKernel& PinnedKernel(std::span<const CandidateKernel> kernels, const char* pinned);

// The kernel that runs anywhere: a lookup of each position's pair.
FindCandidateBlocks NextCandidateBlocksPortable;

// Of the candidates of the block of positions from block (bit i for
// block[i]), those whose pair some three-byte bucket holds with the byte
// before it (TripleBuckets), which block[-1] must hold: a look at each, for
// the vector kernels that have no whole-byte lookup of their own.
inline uint64_t HeldToTheByteBefore(const CandidateTables& tables, const uint8_t* block, uint64_t candidates) {
  // Without a branch on each: whether a candidate stays can't be foreseen.
  uint64_t held = 0;
  for (; candidates != 0; candidates &= candidates - 1) {
    const int at = __builtin_ctzll(candidates);
    held |= uint64_t{TripleBuckets(tables, block[at - 1], block[at], block[at + 1]) != 0} << at;
  }
  return held;
}
