// x86: the half-byte lookups are one shuffle each, on 16 bytes at once with
// SSSE3, 32 with AVX2 or 64 with AVX-512, whichever the processor has; with
// AVX-512 VBMI a byte is looked up whole, in one permute. The scan then
// runs at close to the speed of reading the file.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "extract/scan/candidate_blocks.h"

namespace {

// Bucket bits of 16 positions: the first bytes at data, the second at data + 1.
[[gnu::target("ssse3")]] inline __m128i Buckets16(const __m128i tables[4], const uint8_t* data) {
  const __m128i low_half = _mm_set1_epi8(0x0F);
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 1));
  const __m128i first_buckets =
      _mm_and_si128(_mm_shuffle_epi8(tables[0], _mm_and_si128(first, low_half)),
                    _mm_shuffle_epi8(tables[1], _mm_and_si128(_mm_srli_epi16(first, 4), low_half)));
  const __m128i second_buckets =
      _mm_and_si128(_mm_shuffle_epi8(tables[2], _mm_and_si128(second, low_half)),
                    _mm_shuffle_epi8(tables[3], _mm_and_si128(_mm_srli_epi16(second, 4), low_half)));
  return _mm_and_si128(first_buckets, second_buckets);
}

// One bit per position that has a bucket.
[[gnu::target("ssse3")]] inline uint64_t Candidates16(__m128i buckets) {
  const __m128i none = _mm_cmpeq_epi8(buckets, _mm_setzero_si128());
  return static_cast<uint16_t>(~_mm_movemask_epi8(none));
}

[[gnu::target("ssse3")]] size_t NextCandidateBlocksSsse3(const CandidateTables& tables,
                                                         const uint8_t* data, size_t from,
                                                         size_t positions, CandidateBlock* found,
                                                         size_t* next) {
  const __m128i lookups[4] = {
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.first_low)),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.first_high)),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.second_low)),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.second_high))};
  size_t index = from;
  size_t count = 0;
  for (; index + CandidateBlockSize <= positions && count < MostCandidateBlocks;
       index += CandidateBlockSize) {
    const __m128i a = Buckets16(lookups, data + index);
    const __m128i b = Buckets16(lookups, data + index + 16);
    const __m128i c = Buckets16(lookups, data + index + 32);
    const __m128i d = Buckets16(lookups, data + index + 48);
    const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) {
      found[count++] = {index, Candidates16(a) | Candidates16(b) << 16 | Candidates16(c) << 32 |
                                   Candidates16(d) << 48};
    }
  }
  *next = index;
  return count;
}

[[gnu::target("avx2")]] inline __m256i Buckets32(const __m256i tables[4], const uint8_t* data) {
  const __m256i low_half = _mm256_set1_epi8(0x0F);
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 1));
  const __m256i first_buckets = _mm256_and_si256(
      _mm256_shuffle_epi8(tables[0], _mm256_and_si256(first, low_half)),
      _mm256_shuffle_epi8(tables[1], _mm256_and_si256(_mm256_srli_epi16(first, 4), low_half)));
  const __m256i second_buckets = _mm256_and_si256(
      _mm256_shuffle_epi8(tables[2], _mm256_and_si256(second, low_half)),
      _mm256_shuffle_epi8(tables[3], _mm256_and_si256(_mm256_srli_epi16(second, 4), low_half)));
  return _mm256_and_si256(first_buckets, second_buckets);
}

[[gnu::target("avx2")]] inline uint64_t Candidates32(__m256i buckets) {
  const __m256i none = _mm256_cmpeq_epi8(buckets, _mm256_setzero_si256());
  return static_cast<uint32_t>(~_mm256_movemask_epi8(none));
}

// A 16-entry table in both 128-bit lanes: AVX2 shuffles each lane on its own.
[[gnu::target("avx2")]] inline __m256i BothLanes(const uint8_t table[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

[[gnu::target("avx2")]] size_t NextCandidateBlocksAvx2(const CandidateTables& tables,
                                                       const uint8_t* data, size_t from,
                                                       size_t positions, CandidateBlock* found,
                                                       size_t* next) {
  const __m256i lookups[4] = {BothLanes(tables.first_low), BothLanes(tables.first_high),
                              BothLanes(tables.second_low), BothLanes(tables.second_high)};
  size_t index = from;
  size_t count = 0;
  for (; index + CandidateBlockSize <= positions && count < MostCandidateBlocks;
       index += CandidateBlockSize) {
    const __m256i a = Buckets32(lookups, data + index);
    const __m256i b = Buckets32(lookups, data + index + 32);
    const __m256i any = _mm256_or_si256(a, b);
    if (!_mm256_testz_si256(any, any)) found[count++] = {index, Candidates32(a) | Candidates32(b) << 32};
  }
  *next = index;
  return count;
}

// A 16-entry table in each of the four 128-bit lanes.
[[gnu::target("avx512f,avx512bw")]] inline __m512i AllLanes(const uint8_t table[16]) {
  uint8_t lanes[64];
  for (int lane = 0; lane < 4; ++lane) std::memcpy(lanes + 16 * lane, table, 16);
  return _mm512_loadu_si512(lanes);
}

[[gnu::target("avx512f,avx512bw")]] inline __m512i Buckets64(const __m512i tables[2],
                                                             __m512i bytes) {
  const __m512i low_half = _mm512_set1_epi8(0x0F);
  return _mm512_and_si512(
      _mm512_shuffle_epi8(tables[0], _mm512_and_si512(bytes, low_half)),
      _mm512_shuffle_epi8(tables[1], _mm512_and_si512(_mm512_srli_epi16(bytes, 4), low_half)));
}

// A whole block in one vector, and its candidates straight into a mask.
[[gnu::target("avx512f,avx512bw")]] size_t NextCandidateBlocksAvx512(
    const CandidateTables& tables, const uint8_t* data, size_t from, size_t positions,
    CandidateBlock* found, size_t* next) {
  const __m512i first_lookups[2] = {AllLanes(tables.first_low), AllLanes(tables.first_high)};
  const __m512i second_lookups[2] = {AllLanes(tables.second_low), AllLanes(tables.second_high)};
  size_t index = from;
  size_t count = 0;
  for (; index + CandidateBlockSize <= positions && count < MostCandidateBlocks;
       index += CandidateBlockSize) {
    const __m512i first = Buckets64(first_lookups, _mm512_loadu_si512(data + index));
    const __m512i second = Buckets64(second_lookups, _mm512_loadu_si512(data + index + 1));
    const __mmask64 candidates = _mm512_test_epi8_mask(first, second);
    if (candidates != 0) found[count++] = {index, candidates};
  }
  *next = index;
  return count;
}

// 64 bytes from data, each from 0x80 up as 0x7F: a permute of two
// registers looks a byte up by its low seven bits, and no search pair holds
// a byte from 0x7F up, so that none of them starts a candidate. One
// instruction a vector: testing the high bits into a mask register and
// masking the lookups with it took a sixth of the loop's time on package
// data, as the mask instructions share few execution ports.
[[gnu::target("avx512f,avx512bw")]] inline __m512i BelowHighBytes(const uint8_t* data) {
  return _mm512_min_epu8(_mm512_loadu_si512(data), _mm512_set1_epi8(0x7F));
}

// The candidates of 64 positions from whole-byte lookups: a permute of two
// registers holds a table of 128 entries.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline __mmask64 CandidatesByByte(
    const __m512i first[2], const __m512i second[2], const uint8_t* data) {
  return _mm512_test_epi8_mask(_mm512_permutex2var_epi8(first[0], BelowHighBytes(data), first[1]),
                               _mm512_permutex2var_epi8(second[0], BelowHighBytes(data + 1), second[1]));
}

// Of the candidates of 64 positions, those that a three-byte bucket holds
// with the byte before the pair: three lookups more, for the few blocks
// where a pair stands. The byte before is looked up by its low seven bits.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] inline __mmask64 WithByteBefore(__mmask64 candidates,
                                                                               const __m512i triple[3][2],
                                                                               const uint8_t* data) {
  const __m512i before = _mm512_permutex2var_epi8(triple[0][0], _mm512_loadu_si512(data - 1), triple[0][1]);
  const __m512i first = _mm512_permutex2var_epi8(triple[1][0], BelowHighBytes(data), triple[1][1]);
  const __m512i second = _mm512_permutex2var_epi8(triple[2][0], BelowHighBytes(data + 1), triple[2][1]);
  return _mm512_mask_test_epi8_mask(candidates, _mm512_and_si512(before, first), second);
}

// The blocks of a chunk: 8 KiB, the fastest on real package data of 4, 8
// and 16 KiB, and small enough that the second pass finds its bytes still
// in the first-level cache.
constexpr size_t ChunkBlocks = 128;

// A chunk at a time, in two passes. The first writes the pair's candidates
// of each block to a place of its own, without a branch: a branch on
// whether a pair stands, which package data makes hundreds of times a MB
// and no processor can foresee, would throw away the loads under way each
// time it is guessed wrong, and the loads of bytes just read are the
// scan's time. Then the blocks that hold a pair are listed, eight at a
// time without a branch, and only those are held to the byte before it.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] size_t NextCandidateBlocksVbmi(
    const CandidateTables& tables, const uint8_t* data, size_t from, size_t positions,
    CandidateBlock* found, size_t* next) {
  const __m512i first[2] = {_mm512_loadu_si512(tables.first), _mm512_loadu_si512(tables.first + 64)};
  const __m512i second[2] = {_mm512_loadu_si512(tables.second),
                             _mm512_loadu_si512(tables.second + 64)};
  const __m512i triple[3][2] = {
      {_mm512_loadu_si512(tables.triple_before), _mm512_loadu_si512(tables.triple_before + 64)},
      {_mm512_loadu_si512(tables.triple_first), _mm512_loadu_si512(tables.triple_first + 64)},
      {_mm512_loadu_si512(tables.triple_second), _mm512_loadu_si512(tables.triple_second + 64)}};
  const __m512i eight_blocks = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  alignas(64) uint64_t pairs[ChunkBlocks];
  // The listing writes eight places at a time, the last eight past the
  // last block it may list.
  alignas(64) uint64_t with_pair[ChunkBlocks + 8];
  size_t index = from;
  size_t count = 0;
  while (index + CandidateBlockSize <= positions && count + ChunkBlocks <= MostCandidateBlocks) {
    const size_t blocks = std::min(ChunkBlocks, (positions - index) / CandidateBlockSize);
    const uint8_t* const chunk = data + index;
    size_t block = 0;
    for (; block < blocks; ++block) pairs[block] = CandidatesByByte(first, second, chunk + block * CandidateBlockSize);
    for (; block < ChunkBlocks; ++block) pairs[block] = 0;
    size_t listed = 0;
    for (size_t lane = 0; lane < ChunkBlocks; lane += 8) {
      const __m512i masks = _mm512_load_si512(pairs + lane);
      const __mmask8 holding = _mm512_test_epi64_mask(masks, masks);
      const __m512i numbers = _mm512_add_epi64(eight_blocks, _mm512_set1_epi64(static_cast<long long>(lane)));
      _mm512_storeu_si512(with_pair + listed, _mm512_maskz_compress_epi64(holding, numbers));
      listed += static_cast<size_t>(__builtin_popcount(holding));
    }
    for (size_t i = 0; i < listed; ++i) {
      const size_t at = with_pair[i] * CandidateBlockSize;
      found[count] = {index + at, WithByteBefore(pairs[with_pair[i]], triple, chunk + at)};
      count += found[count].candidates != 0;
    }
    index += blocks * CandidateBlockSize;
  }
  *next = index;
  return count;
}

}  // namespace

std::span<const CandidateKernel> CandidateKernels() {
  // Each needs what the one before it needs, and more.
  static const CandidateKernel all[] = {{"portable", NextCandidateBlocksPortable},
                                        {"ssse3", NextCandidateBlocksSsse3},
                                        {"avx2", NextCandidateBlocksAvx2},
                                        {"avx512", NextCandidateBlocksAvx512},
                                        {"avx512vbmi", NextCandidateBlocksVbmi, true}};
  static const size_t usable = __builtin_cpu_supports("avx512vbmi") ? 5
                               : __builtin_cpu_supports("avx512bw") ? 4
                               : __builtin_cpu_supports("avx2")     ? 3
                               : __builtin_cpu_supports("ssse3")    ? 2
                                                                    : 1;
  return std::span<const CandidateKernel>(all, usable);
}
