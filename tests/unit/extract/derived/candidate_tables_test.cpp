// The candidate search's buckets: every tag's search pair is in one, and few
// other pairs come with them.
#include "extract/derived/candidate_tables.h"

#include <gtest/gtest.h>

#include <string_view>

#include "extract/derived/scan_tables.h"
#include "extract/formats/signature_table.h"

namespace {

const CandidateTables& Tables() { return DerivedTables.candidates; }

// The two bytes the candidate search looks for a tag by.
std::string_view SearchPair(const ModuleSignature& signature) {
  return signature.tag.substr(static_cast<size_t>(signature.search_pair_at), 2);
}

TEST(CandidateTablesTest, EveryTagIsACandidateAndFewOtherPairsAre) {
  for (const ModuleSignature& signature : ModuleSignatures) {
    EXPECT_NE(CandidateBuckets(Tables(), SearchPair(signature)[0], SearchPair(signature)[1]), 0)
        << signature.tag;
  }
  // Each pair that passes besides the tags' costs the scan a look at every
  // position where it stands: with the tables as built, random bytes give a
  // candidate at about one position in 700.
  int pairs = 0;
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      pairs += CandidateBuckets(Tables(), static_cast<uint8_t>(first), static_cast<uint8_t>(second)) != 0;
    }
  }
  EXPECT_LE(pairs, 96);
}

TEST(CandidateTablesTest, EveryTagIsATripleCandidateAndFewOtherTriplesAre) {
  // A tag's pair with the tag's byte before it, or with any byte where the
  // pair opens the tag (a byte from 0x80 up looked up by its low bits).
  for (const ModuleSignature& signature : ModuleSignatures) {
    const size_t at = static_cast<size_t>(signature.search_pair_at);
    for (int before = 0; before < 256; ++before) {
      if (at > 0 && before != static_cast<uint8_t>(signature.tag[at - 1])) continue;
      EXPECT_NE(TripleBuckets(Tables(), static_cast<uint8_t>(before), SearchPair(signature)[0],
                                          SearchPair(signature)[1]),
                0)
          << signature.tag << " after " << before;
    }
  }
  // Of the pairs with a byte before them, the tags' own and those the
  // buckets take in with them, and the pairs that open their tag (the
  // two-letter marks, "M.K.", "OggS") after any byte: random bytes give a
  // candidate at about one position in 10000, some 14 times fewer than by
  // the pair alone.
  size_t triples = 0;
  for (int before = 0; before < 256; ++before) {
    for (int first = 0; first < 128; ++first) {
      for (int second = 0; second < 128; ++second) {
        triples += TripleBuckets(Tables(), static_cast<uint8_t>(before), static_cast<uint8_t>(first),
                                             static_cast<uint8_t>(second)) != 0;
      }
    }
  }
  EXPECT_LE(triples, 2000u);
}

}  // namespace
