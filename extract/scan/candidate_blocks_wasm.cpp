// WebAssembly with SIMD (every current browser): its swizzle looks up
// sixteen half-bytes at once, as SSSE3's shuffle and NEON's TBL do, so a
// block of 64 positions takes sixteen lookups. A browser without SIMD
// can't load a program that holds one such instruction: the page loads a
// build with the portable kernel alone there.
#include <wasm_simd128.h>

#include <algorithm>

#include "extract/scan/candidate_blocks.h"

namespace {

// Bucket bits of 16 positions: the first bytes at data, the second at
// data + 1. The swizzle gives 0 for an index from 16 up, so the low half is
// masked as well as the high half shifted down.
inline v128_t Buckets16(const v128_t tables[4], const uint8_t* data) {
  const v128_t low_half = wasm_i8x16_splat(0x0F);
  const v128_t first = wasm_v128_load(data);
  const v128_t second = wasm_v128_load(data + 1);
  const v128_t first_buckets = wasm_v128_and(wasm_i8x16_swizzle(tables[0], wasm_v128_and(first, low_half)),
                                             wasm_i8x16_swizzle(tables[1], wasm_u8x16_shr(first, 4)));
  const v128_t second_buckets = wasm_v128_and(wasm_i8x16_swizzle(tables[2], wasm_v128_and(second, low_half)),
                                              wasm_i8x16_swizzle(tables[3], wasm_u8x16_shr(second, 4)));
  return wasm_v128_and(first_buckets, second_buckets);
}

// One bit per position that has a bucket.
inline uint64_t Candidates16(v128_t buckets) {
  return wasm_i8x16_bitmask(wasm_i8x16_ne(buckets, wasm_i8x16_splat(0)));
}

// A chunk at a time, in two passes, as the NEON kernel takes it: the first
// marks the blocks whose lookups find a candidate, without a branch, which
// a processor could not foresee; the second places the candidates of the
// few blocks marked and holds them to the byte before the pair.
size_t NextCandidateBlocksSimd128(const CandidateTables& tables, const uint8_t* data, size_t from,
                                  size_t positions, CandidateBlock* found, size_t* next) {
  const v128_t lookups[4] = {wasm_v128_load(tables.first_low), wasm_v128_load(tables.first_high),
                             wasm_v128_load(tables.second_low), wasm_v128_load(tables.second_high)};
  size_t index = from;
  size_t count = 0;
  while (index + CandidateBlockSize <= positions && count + ChunkBlocks <= MostCandidateBlocks) {
    const size_t blocks = std::min(ChunkBlocks, (positions - index) / CandidateBlockSize);
    const uint8_t* const chunk = data + index;
    uint64_t holding[ChunkBlocks / 64] = {};
    for (size_t block = 0; block < blocks; ++block) {
      const uint8_t* const bytes = chunk + block * CandidateBlockSize;
      const v128_t any = wasm_v128_or(wasm_v128_or(Buckets16(lookups, bytes), Buckets16(lookups, bytes + 16)),
                                      wasm_v128_or(Buckets16(lookups, bytes + 32), Buckets16(lookups, bytes + 48)));
      holding[block / 64] |= uint64_t{wasm_v128_any_true(any)} << (block % 64);
    }
    for (size_t word = 0; word < ChunkBlocks / 64; ++word) {
      for (uint64_t marked = holding[word]; marked != 0; marked &= marked - 1) {
        const size_t at = (64 * word + static_cast<size_t>(__builtin_ctzll(marked))) * CandidateBlockSize;
        const uint8_t* const bytes = chunk + at;
        const uint64_t candidates =
            Candidates16(Buckets16(lookups, bytes)) | Candidates16(Buckets16(lookups, bytes + 16)) << 16 |
            Candidates16(Buckets16(lookups, bytes + 32)) << 32 | Candidates16(Buckets16(lookups, bytes + 48)) << 48;
        found[count] = {index + at, HeldToTheByteBefore(tables, bytes, candidates)};
        count += found[count].candidates != 0;
      }
    }
    index += blocks * CandidateBlockSize;
  }
  *next = index;
  return count;
}

}  // namespace

std::span<const CandidateKernel> CandidateKernels() {
  static const CandidateKernel kernels[] = {{"portable", NextCandidateBlocksPortable},
                                            {"simd128", NextCandidateBlocksSimd128, true}};
  return kernels;
}
