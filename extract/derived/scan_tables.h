// What the compiler derives from the signature table for the scan: how far
// a match reads around its tag, the rows in the order the scan tries them,
// the hash that finds a candidate pair's rows, the candidate search's
// tables, and the facts about the table that the scan relies on, each
// proved by a static assertion, so that a new row that breaks one stops the
// build rather than the scan.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract/derived/candidate_tables.h"
#include "extract/extract.h"
#include "extract/formats/module_bytes.h"
#include "extract/formats/signature_table.h"

constexpr size_t SignatureCount = ModuleSignatureTable.size();

// The candidate test looks at a pair of bytes.
constexpr size_t PairSize = 2;

// How many bytes a match at a position reads from the start of the tag
// there: the tag, and the header after it that the check reads.
constexpr size_t BytesFromTag(const ModuleSignature& signature) {
  const size_t header_end = signature.check != nullptr ? signature.check->header_size : 0;
  const size_t tag_offset = static_cast<size_t>(signature.tag_offset);
  return std::max(signature.tag.size(), header_end > tag_offset ? header_end - tag_offset : 0);
}

constexpr size_t MostBytesFromTag = [] {
  size_t most = 0;
  for (const ModuleSignature& signature : ModuleSignatureTable) {
    most = std::max(most, BytesFromTag(signature));
  }
  return most;
}();

// How far before its tag a header may start.
constexpr size_t MostBytesBeforeTag = [] {
  size_t most = 0;
  for (const ModuleSignature& signature : ModuleSignatureTable) {
    most = std::max(most, static_cast<size_t>(signature.tag_offset));
  }
  return most;
}();

// How far into its tag a search pair may stand.
constexpr size_t MostPairOffset = [] {
  size_t most = 0;
  for (const ModuleSignature& signature : ModuleSignatureTable) {
    most = std::max(most, static_cast<size_t>(signature.search_pair_at));
  }
  return most;
}();

static_assert([] {
  for (const ModuleSignature& signature : ModuleSignatureTable) {
    if (signature.tag_offset < 0 || signature.search_pair_at < 0 ||
        static_cast<size_t>(signature.search_pair_at) + PairSize > signature.tag.size()) {
      return false;
    }
  }
  return true;
}(), "every tag lies inside its module's header, and its search pair inside the tag");

static_assert([] {
  for (const ModuleSignature& signature : ModuleSignatureTable) {
    const size_t at = static_cast<size_t>(signature.search_pair_at);
    if (static_cast<uint8_t>(signature.tag[at]) >= 0x7F ||
        static_cast<uint8_t>(signature.tag[at + 1]) >= 0x7F) {
      return false;
    }
  }
  return true;
}(), "every search pair is two bytes below 0x7F, as the candidate search's byte tables assume");

// The scan meets tags in the order of their search pairs, and takes the
// first that matches; at one pair, the tags whose pair stands farther in
// come first. That is the order of the tags themselves: two tags that
// start at one offset would need one to begin the other, and a later tag
// whose pair comes before an earlier tag's would have to overlap it by
// more than the difference of their pairs' places, with the same bytes.
// ("12CHN" holds "12CH" and "2CHN", both searched for by the same "CH".)
static_assert([] {
  for (const ModuleSignature& earlier : ModuleSignatureTable) {
    for (const ModuleSignature& later : ModuleSignatureTable) {
      const std::string_view a = earlier.tag;
      const std::string_view b = later.tag;
      for (size_t shift = &earlier == &later ? 1 : 0; shift < a.size(); ++shift) {
        const size_t overlap = std::min(a.size() - shift, b.size());
        if (a.substr(shift, overlap) != b.substr(0, overlap)) continue;
        if (shift == 0 || static_cast<int>(shift) + later.search_pair_at < earlier.search_pair_at) {
          return false;
        }
      }
    }
  }
  return true;
}(), "the scan meets tags in the order they stand, whatever the pairs they are searched for by");

static_assert(SignatureCount < 256, "row numbers fit a byte");

static_assert([] {
  for (const ModuleSignature& signature : ModuleSignatureTable) {
    if (BytesFromTag(signature) < 4) return false;
  }
  return true;
}(), "a match reads four bytes from its tag at least: the scan compares them at once");

static_assert([] {
  for (const ModuleSignature& a : ModuleSignatureTable) {
    size_t sharing = 0;
    for (const ModuleSignature& b : ModuleSignatureTable) {
      sharing += a.tag.substr(static_cast<size_t>(a.search_pair_at), 2) ==
                 b.tag.substr(static_cast<size_t>(b.search_pair_at), 2);
    }
    if (sharing > 64) return false;
  }
  return true;
}(), "the rows of one search pair are told apart in one 64-bit word");

// Before its rows are tried, a candidate pair is held to what they have in
// common: the bytes their tags put at these places from the pair's first
// byte (the two before the pair and the two after it), and the first rule
// of their check. A 4-byte tag is then told whole, at once, and a 2-byte
// one by its rule; most of the pairs that package data holds by chance go
// no further.
constexpr int AroundPair[] = {-2, -1, 2, 3};
constexpr size_t AroundPlaces = std::size(AroundPair);

constexpr std::string_view SearchPairOf(const ModuleSignature& signature) {
  return signature.tag.substr(static_cast<size_t>(signature.search_pair_at), PairSize);
}

// The distinct search pairs.
constexpr size_t PairCount = [] {
  size_t count = 0;
  for (size_t row = 0; row < SignatureCount; ++row) {
    bool seen = false;
    for (size_t earlier = 0; earlier < row; ++earlier) {
      seen = seen || SearchPairOf(ModuleSignatureTable[earlier]) == SearchPairOf(ModuleSignatureTable[row]);
    }
    count += !seen;
  }
  return count;
}();

// What a pair's rows have in common, tested without a branch: at each
// place of AroundPair, a bit for each byte value that some row allows
// there (every value, for a row whose tag doesn't reach the place); and a
// header byte that every row's check bounds, from the pair's first byte,
// with its bound (0xFF where the rows share none).
struct PairRule {
  uint64_t around[AroundPlaces][4];
  int64_t bound_at;
  uint8_t bound_most;
};

static_assert([] {
  for (const ModuleSignature& signature : ModuleSignatureTable) {
    if (signature.check != nullptr && signature.check->first_rule.most != 0xFF &&
        signature.check->first_rule.offset >= signature.check->header_size) {
      return false;
    }
  }
  return true;
}(), "a check's first rule reads a byte of the header the check always has");

// The rows are kept in the order of their search pairs, and for each pair
// in the order its rows are tried: those whose pair stands farthest into
// their tag first, and in table order among them. A pair's rows are found
// through a small hash table of the pairs, whose multiplier is chosen so
// that no two pairs share a slot.
constexpr size_t PairSlots = 128;

struct ScanTables {
  CandidateTables candidates;
  uint32_t slot_multiplier;
  // For each slot: the pair in it plus one (0 for none), and its rows,
  // signature[first_row] up to signature[end_row].
  uint32_t slot_pair[PairSlots];
  uint8_t first_row[PairSlots];
  uint8_t end_row[PairSlots];
  // And what its rows have in common, as the pair's number in rules.
  uint8_t rule[PairSlots];
  PairRule rules[PairCount];
  // For each row, in the scan's order: its signature, where its pair
  // stands in its tag, and its tag's first four bytes (fewer for a shorter
  // tag, the rest of the mask 0) as a little-endian word.
  const ModuleSignature* signature[SignatureCount];
  uint8_t pair_at[SignatureCount];
  uint32_t head[SignatureCount];
  uint32_t head_mask[SignatureCount];
};

constexpr size_t PairSlot(uint32_t multiplier, uint32_t pair) {
  return (pair * multiplier) >> 25;
}
static_assert(PairSlots == 1u << (32 - 25), "a slot is the product's top seven bits");

constexpr ScanTables MakeScanTables() {
  ScanTables made = {};
  made.candidates = MakeCandidateTables(ModuleSignatureTable);
  const auto pair_of = [](size_t row) {
    const ModuleSignature& signature = ModuleSignatureTable[row];
    const auto at = static_cast<size_t>(signature.search_pair_at);
    return static_cast<uint32_t>(static_cast<uint8_t>(signature.tag[at])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(signature.tag[at + 1]));
  };
  // Each row's place in the order: its pair, then its pair's place in the
  // tag from the farthest, then its own number.
  const auto key = [&pair_of](size_t row) {
    return pair_of(row) << 16 |
           static_cast<uint32_t>(255 - ModuleSignatureTable[row].search_pair_at) << 8 |
           static_cast<uint32_t>(row);
  };
  uint8_t rows[SignatureCount] = {};
  for (size_t i = 0; i < SignatureCount; ++i) rows[i] = static_cast<uint8_t>(i);
  for (size_t i = 1; i < SignatureCount; ++i) {
    for (size_t j = i; j > 0 && key(rows[j]) < key(rows[j - 1]); --j) {
      const uint8_t row = rows[j];
      rows[j] = rows[j - 1];
      rows[j - 1] = row;
    }
  }
  for (size_t i = 0; i < SignatureCount; ++i) {
    const ModuleSignature& signature = ModuleSignatureTable[rows[i]];
    const std::string_view tag = signature.tag;
    made.signature[i] = &signature;
    made.pair_at[i] = static_cast<uint8_t>(signature.search_pair_at);
    for (size_t byte = 0; byte < 4 && byte < tag.size(); ++byte) {
      made.head[i] |= static_cast<uint32_t>(static_cast<uint8_t>(tag[byte])) << (8 * byte);
      made.head_mask[i] |= uint32_t{0xFF} << (8 * byte);
    }
  }
  // The first of the odd multiples of the golden ratio's that gives each
  // pair a slot of its own.
  for (uint32_t odd = 1;; odd += 2) {
    const uint32_t multiplier = 0x9E3779B1u * odd;
    bool taken[PairSlots] = {};
    bool collides = false;
    for (size_t i = 0; i < SignatureCount && !collides; ++i) {
      if (i > 0 && pair_of(rows[i]) == pair_of(rows[i - 1])) continue;
      const size_t slot = PairSlot(multiplier, pair_of(rows[i]));
      collides = taken[slot];
      taken[slot] = true;
    }
    if (!collides) {
      made.slot_multiplier = multiplier;
      break;
    }
  }
  size_t rules = 0;
  for (size_t i = 0; i < SignatureCount; ++i) {
    const uint32_t pair = pair_of(rows[i]);
    const size_t slot = PairSlot(made.slot_multiplier, pair);
    if (made.slot_pair[slot] == 0) {
      made.slot_pair[slot] = pair + 1;
      made.first_row[slot] = static_cast<uint8_t>(i);
      made.rule[slot] = static_cast<uint8_t>(rules++);
    }
    made.end_row[slot] = static_cast<uint8_t>(i + 1);
  }
  // Each pair's rule, from its rows.
  for (size_t slot = 0; slot < PairSlots; ++slot) {
    if (made.slot_pair[slot] == 0) continue;
    PairRule& rule = made.rules[made.rule[slot]];
    for (size_t i = made.first_row[slot]; i < made.end_row[slot]; ++i) {
      const ModuleSignature& signature = *made.signature[i];
      for (size_t place = 0; place < AroundPlaces; ++place) {
        const int at = signature.search_pair_at + AroundPair[place];
        for (int value = 0; value < 256; ++value) {
          const bool allowed = at < 0 || static_cast<size_t>(at) >= signature.tag.size() ||
                               static_cast<uint8_t>(signature.tag[static_cast<size_t>(at)]) == value;
          if (allowed) rule.around[place][value / 64] |= uint64_t{1} << (value % 64);
        }
      }
      const ByteBound bound = signature.check != nullptr ? signature.check->first_rule : ByteBound{};
      const int64_t bound_at = static_cast<int64_t>(bound.offset) - signature.tag_offset - signature.search_pair_at;
      if (i == made.first_row[slot]) {
        rule.bound_at = bound_at;
        rule.bound_most = bound.most;
      } else if (rule.bound_at != bound_at || rule.bound_most != bound.most) {
        rule.bound_most = 0xFF;
      }
    }
  }
  return made;
}

inline constexpr ScanTables DerivedTables = MakeScanTables();
