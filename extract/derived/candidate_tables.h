// The candidate search's tables (extract/scan/candidate_blocks.h), derived
// from the signature table when the program is compiled: the search pairs
// of the tags, put in eight buckets chosen so that the fewest other pairs
// come with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extract/extract.h"

// Bucket bits by half-byte: the first byte's and the second byte's. And the
// same by whole byte, below 0x80, for kernels that look a byte up at once:
// no search pair holds a byte from 0x7F up, and such a kernel looks up any
// byte from 0x80 up as 0x7F, which the three-byte buckets never hold. And
// for those kernels too, buckets of their own over three bytes, by whole
// byte: the byte before the pair (looked up by its low seven bits) and the
// pair's two.
struct CandidateTables {
  uint8_t first_low[16];
  uint8_t first_high[16];
  uint8_t second_low[16];
  uint8_t second_high[16];
  uint8_t first[128];
  uint8_t second[128];
  uint8_t triple_before[128];
  uint8_t triple_first[128];
  uint8_t triple_second[128];
  // And a bit for each pair, first << 8 | second, set when some bucket
  // holds it: one lookup a position, for the portable kernel.
  uint64_t pairs[65536 / 64];
};

// The buckets that hold the pair (first, second): not 0 for a candidate.
inline uint8_t CandidateBuckets(const CandidateTables& tables, uint8_t first, uint8_t second) {
  return tables.first_low[first & 0x0F] & tables.first_high[first >> 4] &
         tables.second_low[second & 0x0F] & tables.second_high[second >> 4];
}

// The three-byte buckets that hold the pair (first, second) with before
// just before it: not 0 where a kernel that looks bytes up whole keeps a
// candidate of the pair's buckets.
inline uint8_t TripleBuckets(const CandidateTables& tables, uint8_t before, uint8_t first, uint8_t second) {
  if (first >= 0x80 || second >= 0x80) return 0;
  return tables.triple_before[before & 0x7F] & tables.triple_first[first] & tables.triple_second[second];
}

// The half-bytes a bucket holds, a bit for each value: of the first byte,
// low and high, and of the second. It takes every combination of them for
// a candidate.
struct CandidateBucket {
  uint16_t halves[4];
};

constexpr size_t PairsCovered(const CandidateBucket& bucket) {
  size_t pairs = 1;
  // The builtin, which the compiler evaluates in one step, where
  // std::popcount takes a step per bit.
  for (const uint16_t set : bucket.halves) pairs *= static_cast<size_t>(__builtin_popcount(set));
  return pairs;
}

constexpr CandidateBucket Joined(const CandidateBucket& a, const CandidateBucket& b) {
  CandidateBucket joined = {};
  for (int half = 0; half < 4; ++half) joined.halves[half] = a.halves[half] | b.halves[half];
  return joined;
}

// Joins buckets, two at a time, until no more than `most` are left: each
// time the two whose join adds least to what they cost apart. Each
// bucket's cost is kept beside it, as the compiler's steps are counted.
// Gives how many are left.
template <typename Bucket, typename Cost>
constexpr size_t JoinCheapestUntil(Bucket* buckets, size_t count, size_t most, Cost cost) {
  size_t costs[256] = {};
  for (size_t i = 0; i < count; ++i) costs[i] = cost(buckets[i]);
  while (count > most) {
    size_t best_a = 0;
    size_t best_b = 1;
    size_t best_growth = SIZE_MAX;
    for (size_t a = 0; a < count; ++a) {
      for (size_t b = a + 1; b < count; ++b) {
        const size_t both = cost(Joined(buckets[a], buckets[b]));
        const size_t apart = costs[a] + costs[b];
        const size_t growth = both > apart ? both - apart : 0;
        if (growth < best_growth) {
          best_a = a;
          best_b = b;
          best_growth = growth;
        }
      }
    }
    buckets[best_a] = Joined(buckets[best_a], buckets[best_b]);
    costs[best_a] = cost(buckets[best_a]);
    for (size_t i = best_b; i + 1 < count; ++i) {
      buckets[i] = buckets[i + 1];
      costs[i] = costs[i + 1];
    }
    --count;
  }
  return count;
}

// A three-byte bucket: the values it holds of the byte before the pair and
// of the pair's two bytes, a bit for each value below 0x80. It takes every
// combination of them.
struct TripleBucket {
  uint64_t bytes[3][2];

  constexpr bool operator==(const TripleBucket&) const = default;
};

constexpr TripleBucket Joined(const TripleBucket& a, const TripleBucket& b) {
  TripleBucket joined = {};
  for (int byte = 0; byte < 3; ++byte) {
    for (int half = 0; half < 2; ++half) joined.bytes[byte][half] = a.bytes[byte][half] | b.bytes[byte][half];
  }
  return joined;
}

// What a bucket costs the scan: the share of positions of arbitrary bytes
// it takes, times 128, as the byte before counts in 128ths.
constexpr size_t TripleCost(const TripleBucket& bucket) {
  size_t cost = 1;
  for (const auto& values : bucket.bytes) {
    cost *= static_cast<size_t>(__builtin_popcountll(values[0]) + __builtin_popcountll(values[1]));
  }
  return cost;
}

// The three-byte buckets' tables, in tables: a bucket for each tag's three
// bytes to begin with (every value before it where the pair opens the tag),
// then, until they are eight, the two whose join costs least are joined.
// Real package data holds a tag's pair with the tag's byte before it far
// less often than the pair alone.
constexpr void MakeTripleTables(std::span<const ModuleSignature> signatures, CandidateTables& tables) {
  constexpr size_t BucketCount = 8;
  TripleBucket buckets[256] = {};
  size_t count = 0;
  for (const ModuleSignature& signature : signatures) {
    const size_t at = static_cast<size_t>(signature.search_pair_at);
    TripleBucket bucket = {};
    if (at == 0) {
      bucket.bytes[0][0] = bucket.bytes[0][1] = ~uint64_t{0};
    } else {
      const uint8_t before = static_cast<uint8_t>(signature.tag[at - 1]) & 0x7F;
      bucket.bytes[0][before / 64] = uint64_t{1} << (before % 64);
    }
    for (size_t byte = 0; byte < 2; ++byte) {
      const uint8_t value = static_cast<uint8_t>(signature.tag[at + byte]);
      bucket.bytes[1 + byte][value / 64] = uint64_t{1} << (value % 64);
    }
    bool known = false;
    for (size_t i = 0; i < count && !known; ++i) known = buckets[i] == bucket;
    if (!known) buckets[count++] = bucket;
  }
  count = JoinCheapestUntil(buckets, count, BucketCount, TripleCost);
  uint8_t* const bytes[3] = {tables.triple_before, tables.triple_first, tables.triple_second};
  for (size_t i = 0; i < count; ++i) {
    for (int byte = 0; byte < 3; ++byte) {
      for (int value = 0; value < 128; ++value) {
        if ((buckets[i].bytes[byte][value / 64] >> (value % 64)) & 1) bytes[byte][value] |= static_cast<uint8_t>(1u << i);
      }
    }
  }
}

// The tables for the search pair of every tag in signatures (fewer than
// 256). A constant expression, so that the scan's tables are built by
// the compiler, not at each start.
constexpr CandidateTables MakeCandidateTables(std::span<const ModuleSignature> signatures) {
  // A bucket for each pair to begin with; then, until the buckets are few
  // enough, the two whose join adds the fewest pairs that no tag is
  // searched for by are joined. Pairs that differ in one half ("T4" and
  // "T8" would) join first, at no cost.
  // (A pair that two tags share gets one bucket: the compiler's steps are
  // counted.)
  constexpr size_t BucketCount = 8;
  CandidateBucket buckets[256] = {};
  size_t count = 0;
  for (const ModuleSignature& signature : signatures) {
    const size_t at = static_cast<size_t>(signature.search_pair_at);
    const auto first = static_cast<uint8_t>(signature.tag[at]);
    const auto second = static_cast<uint8_t>(signature.tag[at + 1]);
    const CandidateBucket pair = {{static_cast<uint16_t>(1u << (first & 0x0F)),
                                   static_cast<uint16_t>(1u << (first >> 4)),
                                   static_cast<uint16_t>(1u << (second & 0x0F)),
                                   static_cast<uint16_t>(1u << (second >> 4))}};
    bool known = false;
    for (size_t i = 0; i < count && !known; ++i) {
      known = buckets[i].halves[0] == pair.halves[0] && buckets[i].halves[1] == pair.halves[1] &&
              buckets[i].halves[2] == pair.halves[2] && buckets[i].halves[3] == pair.halves[3];
    }
    if (!known) buckets[count++] = pair;
  }
  count = JoinCheapestUntil(buckets, count, BucketCount, PairsCovered);

  CandidateTables tables = {};
  uint8_t* const halves[4] = {tables.first_low, tables.first_high, tables.second_low,
                              tables.second_high};
  for (size_t i = 0; i < count; ++i) {
    for (int half = 0; half < 4; ++half) {
      for (int value = 0; value < 16; ++value) {
        if ((buckets[i].halves[half] >> value) & 1) halves[half][value] |= static_cast<uint8_t>(1u << i);
      }
    }
  }
  for (int byte = 0; byte < 128; ++byte) {
    tables.first[byte] = tables.first_low[byte & 0x0F] & tables.first_high[byte >> 4];
    tables.second[byte] = tables.second_low[byte & 0x0F] & tables.second_high[byte >> 4];
  }
  MakeTripleTables(signatures, tables);
  // Every combination of a bucket's halves; a handful of pairs each.
  for (size_t i = 0; i < count; ++i) {
    const uint16_t* halves = buckets[i].halves;
    for (uint32_t first_low = 0; first_low < 16; ++first_low) {
      if (!(halves[0] >> first_low & 1)) continue;
      for (uint32_t first_high = 0; first_high < 16; ++first_high) {
        if (!(halves[1] >> first_high & 1)) continue;
        for (uint32_t second_low = 0; second_low < 16; ++second_low) {
          if (!(halves[2] >> second_low & 1)) continue;
          for (uint32_t second_high = 0; second_high < 16; ++second_high) {
            if (!(halves[3] >> second_high & 1)) continue;
            const uint32_t pair = (first_high << 4 | first_low) << 8 | second_high << 4 | second_low;
            tables.pairs[pair / 64] |= uint64_t{1} << (pair % 64);
          }
        }
      }
    }
  }
  return tables;
}
