// ARM64: every such processor has NEON, whose table lookup (TBL) looks up
// sixteen half-bytes at once, as SSSE3's shuffle does on x86: a block of 64
// positions in sixteen lookups.
#include <arm_neon.h>

#include <algorithm>

#include "extract/scan/candidate_blocks.h"

namespace {

// Bucket bits of 16 positions: the first bytes at data, the second at data + 1.
inline uint8x16_t Buckets16(const uint8x16_t tables[4], const uint8_t* data) {
  const uint8x16_t low_half = vdupq_n_u8(0x0F);
  const uint8x16_t first = vld1q_u8(data);
  const uint8x16_t second = vld1q_u8(data + 1);
  const uint8x16_t first_buckets = vandq_u8(vqtbl1q_u8(tables[0], vandq_u8(first, low_half)),
                                            vqtbl1q_u8(tables[1], vshrq_n_u8(first, 4)));
  const uint8x16_t second_buckets = vandq_u8(vqtbl1q_u8(tables[2], vandq_u8(second, low_half)),
                                             vqtbl1q_u8(tables[3], vshrq_n_u8(second, 4)));
  return vandq_u8(first_buckets, second_buckets);
}

// A bit per position that has a bucket, the position's own bit of its
// byte: pairwise sums then gather the 64 positions' bits into 8 bytes.
inline uint8x16_t PositionBits(uint8x16_t buckets) {
  static const uint8_t bits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  return vandq_u8(vtstq_u8(buckets, buckets), vld1q_u8(bits));
}

inline uint64_t Candidates64(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  const uint8x16_t ab = vpaddq_u8(PositionBits(a), PositionBits(b));
  const uint8x16_t cd = vpaddq_u8(PositionBits(c), PositionBits(d));
  const uint8x16_t abcd = vpaddq_u8(ab, cd);
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(abcd, abcd)), 0);
}

// A chunk at a time, in two passes, as the x86 kernels that look up half
// bytes take it: the first marks the blocks whose lookups find a
// candidate, without a branch, which a processor could not foresee; the
// second places the candidates of the few blocks marked and holds them to
// the byte before the pair.
size_t NextCandidateBlocksNeon(const CandidateTables& tables, const uint8_t* data, size_t from,
                               size_t positions, CandidateBlock* found, size_t* next) {
  const uint8x16_t lookups[4] = {vld1q_u8(tables.first_low), vld1q_u8(tables.first_high),
                                 vld1q_u8(tables.second_low), vld1q_u8(tables.second_high)};
  size_t index = from;
  size_t count = 0;
  while (index + CandidateBlockSize <= positions && count + ChunkBlocks <= MostCandidateBlocks) {
    const size_t blocks = std::min(ChunkBlocks, (positions - index) / CandidateBlockSize);
    const uint8_t* const chunk = data + index;
    uint64_t holding[ChunkBlocks / 64] = {};
    for (size_t block = 0; block < blocks; ++block) {
      const uint8_t* const bytes = chunk + block * CandidateBlockSize;
      const uint8x16_t any = vorrq_u8(vorrq_u8(Buckets16(lookups, bytes), Buckets16(lookups, bytes + 16)),
                                      vorrq_u8(Buckets16(lookups, bytes + 32), Buckets16(lookups, bytes + 48)));
      holding[block / 64] |= uint64_t{vmaxvq_u8(any) != 0} << (block % 64);
    }
    for (size_t word = 0; word < ChunkBlocks / 64; ++word) {
      for (uint64_t marked = holding[word]; marked != 0; marked &= marked - 1) {
        const size_t at = (64 * word + static_cast<size_t>(__builtin_ctzll(marked))) * CandidateBlockSize;
        const uint8_t* const bytes = chunk + at;
        const uint64_t candidates = Candidates64(Buckets16(lookups, bytes), Buckets16(lookups, bytes + 16),
                                                 Buckets16(lookups, bytes + 32), Buckets16(lookups, bytes + 48));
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
                                            {"neon", NextCandidateBlocksNeon, true}};
  return kernels;
}
