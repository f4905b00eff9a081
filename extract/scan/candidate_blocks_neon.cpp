// ARM64: every such processor has NEON, whose table lookup (TBL) looks up
// sixteen half-bytes at once, as SSSE3's shuffle does on x86. The scan then
// runs a block of 64 positions in sixteen lookups.
#include <arm_neon.h>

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

size_t NextCandidateBlocksNeon(const CandidateTables& tables, const uint8_t* data, size_t from,
                               size_t positions, CandidateBlock* found, size_t* next) {
  const uint8x16_t lookups[4] = {vld1q_u8(tables.first_low), vld1q_u8(tables.first_high),
                                 vld1q_u8(tables.second_low), vld1q_u8(tables.second_high)};
  size_t index = from;
  size_t count = 0;
  for (; index + CandidateBlockSize <= positions && count < MostCandidateBlocks;
       index += CandidateBlockSize) {
    const uint8x16_t a = Buckets16(lookups, data + index);
    const uint8x16_t b = Buckets16(lookups, data + index + 16);
    const uint8x16_t c = Buckets16(lookups, data + index + 32);
    const uint8x16_t d = Buckets16(lookups, data + index + 48);
    if (vmaxvq_u8(vorrq_u8(vorrq_u8(a, b), vorrq_u8(c, d))) != 0) {
      found[count++] = {index, Candidates64(a, b, c, d)};
    }
  }
  *next = index;
  return count;
}

}  // namespace

std::span<const CandidateKernel> CandidateKernels() {
  static const CandidateKernel kernels[] = {{"portable", NextCandidateBlocksPortable},
                                            {"neon", NextCandidateBlocksNeon}};
  return kernels;
}
