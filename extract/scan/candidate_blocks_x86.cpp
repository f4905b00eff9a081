// x86: the half-byte lookups are one shuffle each, on 16 bytes at once with
// SSSE3, 32 with AVX2 or 64 with AVX-512, whichever the processor has; with
// AVX-512 VBMI a byte is looked up whole, in one permute.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "extract/scan/candidate_blocks.h"

namespace {

// The AVX2 and AVX-512 kernels take a chunk at a time, in two passes. The
// first tells, for each block, whether its pair lookups find any
// candidate, without a branch: a branch on whether a pair stands, which
// package data makes hundreds of times a MB and no processor can foresee,
// would throw away the work under way each time it is guessed wrong. The
// second places the candidates of the few blocks that hold one and holds
// them to the byte before the pair.

// The half-byte lookups. The low half of a byte is looked up by the byte
// itself: a shuffle gives 0 for an index from 0x80 up, and no search pair
// holds such a byte (a static assertion of extract/derived/scan_tables.h),
// so that 0 is its buckets. The high half is shifted down first.

// Bucket bits of 16 positions: the first bytes at data, the second at data + 1.
[[gnu::target("ssse3")]] inline __m128i Buckets16(const __m128i tables[4], const uint8_t* data) {
  const __m128i low_half = _mm_set1_epi8(0x0F);
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 1));
  const __m128i first_buckets =
      _mm_and_si128(_mm_shuffle_epi8(tables[0], first),
                    _mm_shuffle_epi8(tables[1], _mm_and_si128(_mm_srli_epi16(first, 4), low_half)));
  const __m128i second_buckets =
      _mm_and_si128(_mm_shuffle_epi8(tables[2], second),
                    _mm_shuffle_epi8(tables[3], _mm_and_si128(_mm_srli_epi16(second, 4), low_half)));
  return _mm_and_si128(first_buckets, second_buckets);
}

// One bit per position that has a bucket.
[[gnu::target("ssse3")]] inline uint64_t Candidates16(__m128i buckets) {
  const __m128i none = _mm_cmpeq_epi8(buckets, _mm_setzero_si128());
  return static_cast<uint16_t>(~_mm_movemask_epi8(none));
}

// SSSE3 alone, a block at a time with a branch on each: its lookups take
// so long that a second pass costs more than the guesses it spares (about
// 0.9 of the time of two passes on real package data).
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
      const uint64_t candidates = Candidates16(a) | Candidates16(b) << 16 | Candidates16(c) << 32 |
                                  Candidates16(d) << 48;
      found[count] = {index, HeldToTheByteBefore(tables, data + index, candidates)};
      count += found[count].candidates != 0;
    }
  }
  *next = index;
  return count;
}

[[gnu::target("avx2")]] inline __m256i Buckets32(const __m256i tables[4], const uint8_t* data) {
  const __m256i low_half = _mm256_set1_epi8(0x0F);
  // The high halves by a multiply, which runs beside the shuffles where a
  // shift would wait for them: a 16-bit lane times 2^12, its high half.
  const __m256i shift_by_4 = _mm256_set1_epi16(0x1000);
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 1));
  const __m256i first_buckets = _mm256_and_si256(
      _mm256_shuffle_epi8(tables[0], first),
      _mm256_shuffle_epi8(tables[1], _mm256_and_si256(_mm256_mulhi_epu16(first, shift_by_4), low_half)));
  const __m256i second_buckets = _mm256_and_si256(
      _mm256_shuffle_epi8(tables[2], second),
      _mm256_shuffle_epi8(tables[3], _mm256_and_si256(_mm256_mulhi_epu16(second, shift_by_4), low_half)));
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
  while (index + CandidateBlockSize <= positions && count + ChunkBlocks <= MostCandidateBlocks) {
    const size_t blocks = std::min(ChunkBlocks, (positions - index) / CandidateBlockSize);
    const uint8_t* const chunk = data + index;
    uint64_t holding[ChunkBlocks / 64] = {};
    for (size_t block = 0; block < blocks; ++block) {
      const uint8_t* const bytes = chunk + block * CandidateBlockSize;
      const __m256i any = _mm256_or_si256(Buckets32(lookups, bytes), Buckets32(lookups, bytes + 32));
      holding[block / 64] |= uint64_t{!_mm256_testz_si256(any, any)} << (block % 64);
    }
    // Written out here rather than shared: built together with the first
    // pass, it leaves the compiler the registers that pass needs (a shared
    // form cost it a tenth of its time).
    for (size_t word = 0; word < ChunkBlocks / 64; ++word) {
      for (uint64_t marked = holding[word]; marked != 0; marked &= marked - 1) {
        const size_t at = (64 * word + static_cast<size_t>(__builtin_ctzll(marked))) * CandidateBlockSize;
        const uint64_t candidates = Candidates32(Buckets32(lookups, chunk + at)) |
                                    Candidates32(Buckets32(lookups, chunk + at + 32)) << 32;
        found[count] = {index + at, HeldToTheByteBefore(tables, chunk + at, candidates)};
        count += found[count].candidates != 0;
      }
    }
    index += blocks * CandidateBlockSize;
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

// The candidates of 64 positions, straight into a mask: the four lookups
// joined by one three-way logic instruction and the test.
[[gnu::target("avx512f,avx512bw")]] inline __mmask64 CandidatesByHalves(const __m512i tables[4],
                                                                        const uint8_t* data) {
  const __m512i low_half = _mm512_set1_epi8(0x0F);
  const __m512i shift_by_4 = _mm512_set1_epi16(0x1000);
  const __m512i first = _mm512_loadu_si512(data);
  const __m512i second = _mm512_loadu_si512(data + 1);
  const __m512i first_high = _mm512_and_si512(_mm512_mulhi_epu16(first, shift_by_4), low_half);
  const __m512i second_high = _mm512_and_si512(_mm512_mulhi_epu16(second, shift_by_4), low_half);
  // 0x80: the three inputs and-ed.
  const __m512i three = _mm512_ternarylogic_epi64(_mm512_shuffle_epi8(tables[0], first),
                                                  _mm512_shuffle_epi8(tables[1], first_high),
                                                  _mm512_shuffle_epi8(tables[2], second), 0x80);
  return _mm512_test_epi8_mask(three, _mm512_shuffle_epi8(tables[3], second_high));
}

// Lists the blocks of a chunk whose candidates the first pass wrote to
// pairs (0 for none, up to ChunkBlocks of them), eight at a time without a
// branch: their numbers go to with_pair. Each eight are written whole, past
// the blocks listed, but from no further on than their own first block, so
// that a place a block holds them. Gives how many.
[[gnu::target("avx512f")]] inline size_t ListBlocksWithPairs(const uint64_t pairs[ChunkBlocks],
                                                             uint64_t with_pair[ChunkBlocks]) {
  const __m512i eight_blocks = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  size_t listed = 0;
  for (size_t lane = 0; lane < ChunkBlocks; lane += 8) {
    const __m512i masks = _mm512_load_si512(pairs + lane);
    const __mmask8 holding = _mm512_test_epi64_mask(masks, masks);
    const __m512i numbers = _mm512_add_epi64(eight_blocks, _mm512_set1_epi64(static_cast<long long>(lane)));
    _mm512_storeu_si512(with_pair + listed, _mm512_maskz_compress_epi64(holding, numbers));
    listed += static_cast<size_t>(__builtin_popcount(holding));
  }
  return listed;
}

// A whole block in one vector: its candidates go straight into a mask,
// which the first pass keeps for the second.
[[gnu::target("avx512f,avx512bw")]] size_t NextCandidateBlocksAvx512(
    const CandidateTables& tables, const uint8_t* data, size_t from, size_t positions,
    CandidateBlock* found, size_t* next) {
  const __m512i lookups[4] = {AllLanes(tables.first_low), AllLanes(tables.first_high),
                              AllLanes(tables.second_low), AllLanes(tables.second_high)};
  alignas(64) uint64_t pairs[ChunkBlocks];
  alignas(64) uint64_t with_pair[ChunkBlocks];
  size_t index = from;
  size_t count = 0;
  while (index + CandidateBlockSize <= positions && count + ChunkBlocks <= MostCandidateBlocks) {
    const size_t blocks = std::min(ChunkBlocks, (positions - index) / CandidateBlockSize);
    const uint8_t* const chunk = data + index;
    size_t block = 0;
    for (; block < blocks; ++block) pairs[block] = CandidatesByHalves(lookups, chunk + block * CandidateBlockSize);
    for (; block < ChunkBlocks; ++block) pairs[block] = 0;
    const size_t listed = ListBlocksWithPairs(pairs, with_pair);
    for (size_t i = 0; i < listed; ++i) {
      const size_t at = with_pair[i] * CandidateBlockSize;
      found[count] = {index + at, HeldToTheByteBefore(tables, chunk + at, pairs[with_pair[i]])};
      count += found[count].candidates != 0;
    }
    index += blocks * CandidateBlockSize;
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

// With whole-byte lookups the first pass writes each block's candidates,
// and the second holds the listed blocks to the byte before the pair by
// vector lookups of their own.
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
  alignas(64) uint64_t pairs[ChunkBlocks];
  alignas(64) uint64_t with_pair[ChunkBlocks];
  size_t index = from;
  size_t count = 0;
  while (index + CandidateBlockSize <= positions && count + ChunkBlocks <= MostCandidateBlocks) {
    const size_t blocks = std::min(ChunkBlocks, (positions - index) / CandidateBlockSize);
    const uint8_t* const chunk = data + index;
    size_t block = 0;
    for (; block < blocks; ++block) pairs[block] = CandidatesByByte(first, second, chunk + block * CandidateBlockSize);
    for (; block < ChunkBlocks; ++block) pairs[block] = 0;
    const size_t listed = ListBlocksWithPairs(pairs, with_pair);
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
                                        {"ssse3", NextCandidateBlocksSsse3, true},
                                        {"avx2", NextCandidateBlocksAvx2, true},
                                        {"avx512", NextCandidateBlocksAvx512, true},
                                        {"avx512vbmi", NextCandidateBlocksVbmi, true}};
  static const size_t usable = __builtin_cpu_supports("avx512vbmi") ? 5
                               : __builtin_cpu_supports("avx512bw") ? 4
                               : __builtin_cpu_supports("avx2")     ? 3
                               : __builtin_cpu_supports("ssse3")    ? 2
                                                                    : 1;
  return std::span<const CandidateKernel>(all, usable);
}
