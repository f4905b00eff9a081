// x86: the half-byte lookups are one shuffle each, on 16 bytes at once with
// SSSE3 or on 32 with AVX2, whichever the processor has; the scan then runs
// at the speed of reading the file.
#include <immintrin.h>

#include "extract/candidate_blocks.h"

namespace {

// Bucket bits of 16 positions: the first bytes at data, the fourth at data + 3.
[[gnu::target("ssse3")]] inline __m128i Buckets16(const __m128i tables[4], const uint8_t* data) {
  const __m128i low_half = _mm_set1_epi8(0x0F);
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  // Lane i holds byte i + 3, so both loads speak of position i in the same lane. This one reads
  // through data + 18.
  const __m128i fourth = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 3));
  // The shift works on 16-bit lanes, so bits of the neighbouring byte slide in and the mask must
  // clear them: bytes 0x34, 0x12 form 0x1234, shifted 0x0123, masked 0x03 and 0x01. The low halves
  // need the mask too, since a shuffle gives 0 for an index with its top bit set.
  const __m128i first_buckets =
      _mm_and_si128(_mm_shuffle_epi8(tables[0], _mm_and_si128(first, low_half)),
                    _mm_shuffle_epi8(tables[1], _mm_and_si128(_mm_srli_epi16(first, 4), low_half)));
  const __m128i fourth_buckets =
      _mm_and_si128(_mm_shuffle_epi8(tables[2], _mm_and_si128(fourth, low_half)),
                    _mm_shuffle_epi8(tables[3], _mm_and_si128(_mm_srli_epi16(fourth, 4), low_half)));
  // A bit survives only if one and the same bucket holds all four halves; halves found in
  // different buckets leave 0.
  return _mm_and_si128(first_buckets, fourth_buckets);
}

// One bit per position that has a bucket.
[[gnu::target("ssse3")]] inline uint64_t Candidates16(__m128i buckets) {
  const __m128i none = _mm_cmpeq_epi8(buckets, _mm_setzero_si128());
  // The compare marks lanes without a bucket, hence the inversion. It also sets the int's upper 16
  // bits, which the cast drops before they could spill into other positions' bits: with only lane
  // 2 a candidate, 0xFFFB becomes 0xFFFF0004, then 0x0004.
  return static_cast<uint16_t>(~_mm_movemask_epi8(none));
}

// May be called only on a processor with SSSE3; CandidateKernels lists it on that condition.
[[gnu::target("ssse3")]] size_t NextCandidateBlockSsse3(const CandidateTables& tables,
                                                        const uint8_t* data, size_t from,
                                                        size_t positions, uint64_t* candidates) {
  const __m128i lookups[4] = {
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.first_low)),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.first_high)),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.fourth_low)),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.fourth_high))};
  size_t index = from;
  // Only whole blocks are tested. With from 0 and positions 150, blocks start at 0 and 64, and a
  // search without a hit returns 128, leaving 22 positions to the caller.
  for (; index + CandidateBlockSize <= positions; index += CandidateBlockSize) {
    const __m128i a = Buckets16(lookups, data + index);
    const __m128i b = Buckets16(lookups, data + index + 16);
    const __m128i c = Buckets16(lookups, data + index + 32);
    const __m128i d = Buckets16(lookups, data + index + 48);
    // Joining the four results leaves one test per block; the position mask is built only on a
    // hit.
    const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    // 0xFFFF means all 16 joined lanes are zero, so no position of the block has a bucket.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) {
      *candidates = Candidates16(a) | Candidates16(b) << 16 | Candidates16(c) << 32 |
                    Candidates16(d) << 48;
      return index;
    }
  }
  *candidates = 0;
  return index;
}

// Buckets16 at twice the width; its second load reads through data + 34.
[[gnu::target("avx2")]] inline __m256i Buckets32(const __m256i tables[4], const uint8_t* data) {
  const __m256i low_half = _mm256_set1_epi8(0x0F);
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  const __m256i fourth = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 3));
  const __m256i first_buckets = _mm256_and_si256(
      _mm256_shuffle_epi8(tables[0], _mm256_and_si256(first, low_half)),
      _mm256_shuffle_epi8(tables[1], _mm256_and_si256(_mm256_srli_epi16(first, 4), low_half)));
  const __m256i fourth_buckets = _mm256_and_si256(
      _mm256_shuffle_epi8(tables[2], _mm256_and_si256(fourth, low_half)),
      _mm256_shuffle_epi8(tables[3], _mm256_and_si256(_mm256_srli_epi16(fourth, 4), low_half)));
  return _mm256_and_si256(first_buckets, fourth_buckets);
}

[[gnu::target("avx2")]] inline uint64_t Candidates32(__m256i buckets) {
  const __m256i none = _mm256_cmpeq_epi8(buckets, _mm256_setzero_si256());
  // Without the cast, a negative int would widen with its sign and fill the upper 32 bits, which
  // belong to the block's second half.
  return static_cast<uint32_t>(~_mm256_movemask_epi8(none));
}

// A 16-entry table in both 128-bit lanes: AVX2 shuffles each lane on its own.
[[gnu::target("avx2")]] inline __m256i BothLanes(const uint8_t table[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

[[gnu::target("avx2")]] size_t NextCandidateBlockAvx2(const CandidateTables& tables,
                                                      const uint8_t* data, size_t from,
                                                      size_t positions, uint64_t* candidates) {
  const __m256i lookups[4] = {BothLanes(tables.first_low), BothLanes(tables.first_high),
                              BothLanes(tables.fourth_low), BothLanes(tables.fourth_high)};
  size_t index = from;
  for (; index + CandidateBlockSize <= positions; index += CandidateBlockSize) {
    const __m256i a = Buckets32(lookups, data + index);
    const __m256i b = Buckets32(lookups, data + index + 32);
    const __m256i any = _mm256_or_si256(a, b);
    // testz gives 1 when the AND of its operands is all zero, so a register tested against itself
    // asks whether it is empty.
    if (!_mm256_testz_si256(any, any)) {
      *candidates = Candidates32(a) | Candidates32(b) << 32;
      return index;
    }
  }
  *candidates = 0;
  return index;
}

}  // namespace

// The order matters: the usable kernels are a prefix of the array, from narrowest to widest, so a
// count is enough to select them. A count of 3 includes SSSE3, which processors with AVX2 also
// have.
std::span<const CandidateKernel> CandidateKernels() {
  static const CandidateKernel all[] = {{"portable", NextCandidateBlockPortable},
                                        {"SSSE3", NextCandidateBlockSsse3},
                                        {"AVX2", NextCandidateBlockAvx2}};
  static const size_t usable = __builtin_cpu_supports("avx2")    ? 3
                               : __builtin_cpu_supports("ssse3") ? 2
                                                                 : 1;
  return std::span<const CandidateKernel>(all, usable);
}

size_t NextCandidateBlock(const CandidateTables& tables, const uint8_t* data, size_t from,
                          size_t positions, uint64_t* candidates) {
  // The last usable kernel is the widest, and the list always holds at least the portable one. The
  // choice is made once, on the first call.
  static FindCandidateBlock* const best = CandidateKernels().back().find;
  return best(tables, data, from, positions, candidates);
}
