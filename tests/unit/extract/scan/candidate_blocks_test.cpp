// The candidate kernels: each flags exactly the positions whose pair the
// tables name, at any lane and in any block, and hands them over in order.
#include "extract/scan/candidate_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "extract/derived/scan_tables.h"
#include "tests/builders/test_files.h"

namespace {

const CandidateTables& Tables() { return DerivedTables.candidates; }

const uint8_t* Bytes(const std::string& bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }

// The two bytes the candidate search looks for a tag by.
std::string_view SearchPair(const ModuleSignature& signature) {
  return signature.tag.substr(static_cast<size_t>(signature.search_pair_at), 2);
}

// The byte the kernels read before the bytes they are given: one that no
// tag has before its pair, so that a pair at position 0 is a candidate of
// a kernel that looks before the pair only where its tag has nothing
// before the pair.
constexpr char ByteBefore = '\x01';

// A search pair that opens its tag: a candidate for every kernel, whatever
// stands before it.
std::string_view OpeningPair() {
  for (const ModuleSignature& signature : ModuleSignatures) {
    if (signature.search_pair_at == 0) return SearchPair(signature);
  }
  return {};
}

// Whether the kernel flags the pair at position of bytes, by the tables.
bool Names(const CandidateKernel& kernel, const std::string& bytes, size_t position) {
  const auto at = [&](size_t index) { return static_cast<uint8_t>(bytes[index]); };
  const uint8_t before = position > 0 ? at(position - 1) : static_cast<uint8_t>(ByteBefore);
  return CandidateBuckets(Tables(), at(position), at(position + 1)) != 0 &&
         (!kernel.looks_before || TripleBuckets(Tables(), before, at(position), at(position + 1)) != 0);
}

// The positions in [from, end) whose pair the kernel must flag, by the
// tables.
std::vector<size_t> NamedBetween(const CandidateKernel& kernel, const std::string& bytes, size_t from,
                                 size_t end) {
  std::vector<size_t> named;
  for (size_t position = from; position < end; ++position) {
    if (Names(kernel, bytes, position)) named.push_back(position);
  }
  return named;
}

// What a kernel flags in bytes from position from, walked as the scan walks
// it: the positions it names, in order, and the first position of the tail
// it leaves to be looked at one by one. Holds the kernel to its contract on
// the way, its room for blocks among it: a guard after the room shows a
// block written past it. Past the byte after the last position, the
// kernel's bytes go on with a tag's pair over and over, for many blocks: a
// kernel that looked there would flag them.
struct Flagged {
  std::vector<size_t> positions;
  size_t tail;
};

Flagged FlaggedBy(const CandidateKernel& kernel, const std::string& bytes, size_t positions,
                  size_t from = 0) {
  constexpr CandidateBlock Guard = {SIZE_MAX, ~uint64_t{0}};
  static const std::string pairs_past = [] {
    std::string pairs;
    while (pairs.size() < MostCandidateBlocks * CandidateBlockSize) pairs += OpeningPair();
    return pairs;
  }();
  const std::string after_byte_before = ByteBefore + bytes.substr(0, positions + 1) + pairs_past;
  const uint8_t* const data = Bytes(after_byte_before) + 1;
  Flagged flagged;
  size_t index = from;
  while (index + CandidateBlockSize <= positions) {
    // Room for a chunk of 128 blocks more than the kernel's, all guards: a
    // kernel that starts a chunk it has no room for writes into them.
    CandidateBlock found[MostCandidateBlocks + 128];
    std::fill(std::begin(found), std::end(found), Guard);
    size_t next = 0;
    const size_t count = kernel.find(Tables(), data, index, positions, found, &next);
    EXPECT_LE(count, MostCandidateBlocks);
    for (size_t past = MostCandidateBlocks; past < std::size(found); ++past) {
      EXPECT_TRUE(found[past].start == Guard.start && found[past].candidates == Guard.candidates)
          << "the kernel wrote a block past its room of " << MostCandidateBlocks;
    }
    EXPECT_GT(next, index) << "the kernel looked at nothing";
    EXPECT_EQ((next - index) % CandidateBlockSize, 0u);
    EXPECT_LE(next, positions);
    for (size_t block = 0; block < count; ++block) {
      EXPECT_GE(found[block].start, index);
      EXPECT_LT(found[block].start, next);
      EXPECT_EQ((found[block].start - index) % CandidateBlockSize, 0u);
      EXPECT_NE(found[block].candidates, 0u);
      for (size_t bit = 0; bit < CandidateBlockSize; ++bit) {
        if ((found[block].candidates >> bit) & 1) flagged.positions.push_back(found[block].start + bit);
      }
    }
    if (next <= index) break;
    index = next;
  }
  flagged.tail = index;
  EXPECT_TRUE(std::is_sorted(flagged.positions.begin(), flagged.positions.end()));
  return flagged;
}

TEST(CandidateBlocksTest, EveryKernelFlagsEveryTagAtAnyLane) {
  for (const CandidateKernel& kernel : CandidateKernels()) {
    for (const ModuleSignature& signature : ModuleSignatures) {
      const size_t pair_at = static_cast<size_t>(signature.search_pair_at);
      for (size_t offset = pair_at; offset < 3 * CandidateBlockSize; ++offset) {
        std::string bytes = Filler(4 * CandidateBlockSize + signature.tag.size(), static_cast<uint32_t>(offset));
        const std::string tag(signature.tag);
        std::copy(tag.begin(), tag.end(), bytes.begin() + static_cast<ptrdiff_t>(offset - pair_at));
        SCOPED_TRACE(std::string(kernel.name) + " kernel, " + std::string(signature.tag) + " at " +
                     std::to_string(offset));
        const Flagged flagged = FlaggedBy(kernel, bytes, 4 * CandidateBlockSize);
        ASSERT_FALSE(flagged.positions.empty());
        EXPECT_EQ(flagged.positions.front(), offset);
      }
    }
  }
}

TEST(CandidateBlocksTest, EveryKernelAgreesWithTheBytePairs) {
  // Random bytes, half of them drawn from the tags' own, with a candidate
  // now and then in most blocks (far more blocks than one call hands over),
  // for the kernels that look at three bytes too; each kernel must flag
  // exactly the positions the tables name, and leave only the tail. A
  // quarter are the tags' bytes with the high bit set, which a kernel that
  // looks a byte up by its low seven bits must not take for them. The
  // blocks are an odd number, 1 MiB's and 37 more, and a part of one
  // after them: a kernel that takes blocks many at a time ends on fewer.
  std::string tag_bytes;
  for (const ModuleSignature& signature : ModuleSignatures) tag_bytes += signature.tag;
  std::mt19937 random(11);
  std::string bytes(1024 * 1024 + 37 * CandidateBlockSize + 21 + 1, '\0');
  for (char& byte : bytes) {
    const uint32_t draw = random();
    const char tag_byte = tag_bytes[draw / 4 % tag_bytes.size()];
    byte = draw % 4 < 2 ? tag_byte : draw % 4 == 2 ? static_cast<char>(tag_byte | 0x80) : static_cast<char>(draw >> 8);
  }
  const size_t positions = bytes.size() - 1;
  for (const CandidateKernel& kernel : CandidateKernels()) {
    SCOPED_TRACE(kernel.name);
    const std::vector<size_t> expected =
        NamedBetween(kernel, bytes, 0, positions - positions % CandidateBlockSize);
    ASSERT_GT(expected.size(), 4 * MostCandidateBlocks);
    const Flagged flagged = FlaggedBy(kernel, bytes, positions);
    EXPECT_EQ(flagged.positions, expected);
    EXPECT_EQ(flagged.tail, positions - positions % CandidateBlockSize);
  }
}

TEST(CandidateBlocksTest, EveryKernelAgreesOnEveryTripleOfTheTagsBytes) {
  // Every byte before, first and second byte drawn from the tags' own, each
  // triple standing alone after a byte that no tag has: a kernel whose
  // lookups take in a pair or a triple that the tables don't, or drop one,
  // differs here, whichever bucket it comes from.
  std::string tag_bytes;
  for (const ModuleSignature& signature : ModuleSignatures) {
    for (const char byte : signature.tag) {
      if (tag_bytes.find(byte) == std::string::npos) tag_bytes += byte;
    }
  }
  std::string bytes;
  for (const char before : tag_bytes) {
    for (const char first : tag_bytes) {
      for (const char second : tag_bytes) bytes += std::string{ByteBefore, before, first, second};
    }
  }
  bytes += std::string(CandidateBlockSize, ByteBefore);
  const size_t positions = bytes.size() - 1;
  for (const CandidateKernel& kernel : CandidateKernels()) {
    SCOPED_TRACE(kernel.name);
    const std::vector<size_t> expected =
        NamedBetween(kernel, bytes, 0, positions - positions % CandidateBlockSize);
    ASSERT_GT(expected.size(), 100u);
    EXPECT_EQ(FlaggedBy(kernel, bytes, positions).positions, expected);
  }
}

TEST(CandidateBlocksTest, EveryKernelFlagsATagInTheLastBlockOfAShortBuffer) {
  // Buffers of one, two and three blocks exactly, a tag at the first, a
  // middle and the last lane of the last block: a kernel that takes many
  // blocks at a time takes fewer here.
  const std::string pair(OpeningPair());
  ASSERT_EQ(pair.size(), 2u);
  for (const CandidateKernel& kernel : CandidateKernels()) {
    for (size_t blocks = 1; blocks <= 3; ++blocks) {
      for (const size_t lane : {size_t{0}, size_t{5}, size_t{63}}) {
        SCOPED_TRACE(std::string(kernel.name) + " kernel, " + std::to_string(blocks) +
                     " blocks, lane " + std::to_string(lane));
        const size_t positions = blocks * CandidateBlockSize;
        std::string bytes = Filler(positions + 1, static_cast<uint32_t>(blocks));
        const size_t last_block = positions - CandidateBlockSize;
        bytes.replace(last_block + lane, 2, pair);
        const Flagged flagged = FlaggedBy(kernel, bytes, positions);
        ASSERT_FALSE(flagged.positions.empty());
        EXPECT_EQ(flagged.positions.front(), last_block + lane);
        EXPECT_EQ(flagged.tail, positions);
      }
    }
  }
}

TEST(CandidateBlocksTest, EveryKernelKeepsToItsRoomWhenEveryBlockHoldsACandidate) {
  // After a gap of blocks without one, a candidate in every block: each call
  // fills the kernel's room as far as it can, and a kernel that takes many
  // blocks at a time must stop where the room can't hold all it may find
  // in them, wherever it begins.
  const std::string pair(OpeningPair());
  ASSERT_EQ(pair.size(), 2u);
  bool many_blocks_at_a_time = false;
  for (const CandidateKernel& kernel : CandidateKernels()) {
    for (const char* chunked : {"avx2", "avx512", "avx512vbmi", "neon", "simd128"}) {
      many_blocks_at_a_time |= std::string_view(kernel.name) == chunked;
    }
    // Gaps of a few blocks, and of 64 to 127: after those, a kernel that
    // takes 128 blocks at a time has listed more than 128 and fewer than
    // 192 blocks when its second chunk ends, so its room runs out in the
    // middle of the next one.
    for (const size_t gap : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{64}, size_t{65}, size_t{100}, size_t{127}}) {
      for (const size_t lane : {size_t{0}, size_t{31}, size_t{63}}) {
        const size_t blocks = 3 * MostCandidateBlocks + gap;
        std::string bytes = Filler(blocks * CandidateBlockSize + 1, static_cast<uint32_t>(gap));
        for (size_t block = gap; block < blocks; ++block) {
          bytes.replace(block * CandidateBlockSize + lane, 2, pair);
        }
        for (const size_t first_block : {size_t{0}, size_t{1}}) {
          SCOPED_TRACE(std::string(kernel.name) + " kernel, a gap of " + std::to_string(gap) +
                       " blocks, lane " + std::to_string(lane) + ", from block " +
                       std::to_string(first_block));
          // The pair placed in each block, and any its bytes make with the
          // filler beside them.
          const std::vector<size_t> expected =
              NamedBetween(kernel, bytes, first_block * CandidateBlockSize, blocks * CandidateBlockSize);
          ASSERT_GE(expected.size(), blocks - std::max(gap, first_block));
          const Flagged flagged =
              FlaggedBy(kernel, bytes, blocks * CandidateBlockSize, first_block * CandidateBlockSize);
          EXPECT_EQ(flagged.positions, expected);
        }
      }
    }
  }
  if (!many_blocks_at_a_time) {
    GTEST_SKIP() << "SKIPPED (in part): no kernel that takes many blocks at a time (AVX2, AVX-512, "
                    "NEON, WebAssembly SIMD) runs here, for this processor or this build lacks them; every kernel "
                    "that runs was held to its room";
  }
}

// A block in which a pair stands in every lane of its four groups of 16
// positions taken together: at the even positions of its first half and
// the odd ones of its second. (Every lane of a group of 32 can't hold one:
// no two pairs of the tables chain into one another, so no two positions
// in a row hold a pair.)
std::string BlockFullOf(const std::string& pair) {
  std::string block;
  for (int i = 0; i < 16; ++i) block += pair;
  block += ByteBefore;
  for (int i = 0; i < 15; ++i) block += pair;
  return block + ByteBefore;
}

TEST(CandidateBlocksTest, EveryKernelLooksIntoBlocksWhereEveryLaneHoldsAPair) {
  // A kernel that takes a block for one without candidates where it should
  // look (a test of its lanes that wants some lane empty, say) skips every
  // candidate of these blocks. Each tag too, at a lane of each group in
  // turn, stands among them.
  const std::string pair(OpeningPair());
  ASSERT_EQ(pair.size(), 2u);
  const std::string block = BlockFullOf(pair);
  ASSERT_EQ(block.size(), 64u);
  for (size_t lane = 0; lane < 16; ++lane) {
    bool held = false;
    for (size_t at = lane; at + 1 < block.size(); at += 16) held |= block.compare(at, 2, pair) == 0;
    ASSERT_TRUE(held) << "lane " << lane;
  }
  constexpr size_t Blocks = 6;
  std::string dense;
  for (size_t i = 0; i < Blocks; ++i) dense += block;
  dense += ByteBefore;
  for (const CandidateKernel& kernel : CandidateKernels()) {
    for (const ModuleSignature& signature : ModuleSignatures) {
      for (const size_t lane : {size_t{3}, size_t{20}, size_t{37}, size_t{54}}) {
        // The tag's pair at that lane of the third block.
        const size_t pair_at = 2 * CandidateBlockSize + lane;
        std::string bytes = dense;
        bytes.replace(pair_at - static_cast<size_t>(signature.search_pair_at), signature.tag.size(),
                      signature.tag);
        SCOPED_TRACE(std::string(kernel.name) + " kernel, " + std::string(signature.tag) + " at lane " +
                     std::to_string(lane));
        const std::vector<size_t> expected = NamedBetween(kernel, bytes, 0, Blocks * CandidateBlockSize);
        ASSERT_GE(expected.size(), (Blocks - 1) * 31);
        ASSERT_NE(std::find(expected.begin(), expected.end(), pair_at), expected.end());
        EXPECT_EQ(FlaggedBy(kernel, bytes, Blocks * CandidateBlockSize).positions, expected);
      }
    }
  }
}

TEST(CandidateBlocksTest, EveryKernelFlagsATagAtTheEndOfALongRunOfCandidates) {
  // A tag's pair in each of 300 and more blocks in a row, after a gap of
  // 64 to 127 blocks without one, and a whole tag at the last lane of the
  // last block of the run: found where it stands, whichever call's room
  // it falls in.
  const std::string pair(OpeningPair());
  ASSERT_EQ(pair.size(), 2u);
  for (const CandidateKernel& kernel : CandidateKernels()) {
    for (const size_t gap : {size_t{64}, size_t{90}, size_t{127}}) {
      for (const size_t run : {size_t{300}, size_t{449}}) {
        const ModuleSignature& signature = ModuleSignatures[(gap + run) % std::size(ModuleSignatures)];
        const size_t blocks = gap + run + 2;
        std::string bytes = Filler(blocks * CandidateBlockSize + 8, static_cast<uint32_t>(gap + run));
        for (size_t block = gap; block + 1 < gap + run; ++block) bytes.replace(block * CandidateBlockSize + 17, 2, pair);
        const size_t tag_pair_at = (gap + run) * CandidateBlockSize - 1;
        bytes.replace(tag_pair_at - static_cast<size_t>(signature.search_pair_at), signature.tag.size(), signature.tag);
        SCOPED_TRACE(std::string(kernel.name) + " kernel, " + std::string(signature.tag) + " after a gap of " +
                     std::to_string(gap) + " blocks and a run of " + std::to_string(run));
        const std::vector<size_t> expected = NamedBetween(kernel, bytes, 0, blocks * CandidateBlockSize);
        ASSERT_GE(expected.size(), run);
        ASSERT_NE(std::find(expected.begin(), expected.end(), tag_pair_at), expected.end());
        EXPECT_EQ(FlaggedBy(kernel, bytes, blocks * CandidateBlockSize).positions, expected);
      }
    }
  }
}

TEST(CandidateBlocksTest, SkipsBlocksWithoutCandidatesAndStopsBeforeTheTail) {
  const std::string bytes = Filler(10 * CandidateBlockSize + 50);
  for (const CandidateKernel& kernel : CandidateKernels()) {
    SCOPED_TRACE(kernel.name);
    const Flagged flagged = FlaggedBy(kernel, bytes, bytes.size() - 1);
    EXPECT_TRUE(flagged.positions.empty());
    EXPECT_EQ(flagged.tail, 10 * CandidateBlockSize);
  }
}

TEST(CandidateBlocksTest, PinsTheKernelNamedAndOtherwiseTheFastest) {
  // The names SONORIFT_KERNEL takes, and no others: each kernel of the
  // build is one of them.
  const std::vector<std::string> names = {"portable", "ssse3", "avx2", "avx512", "avx512vbmi", "neon", "simd128"};
  const auto kernels = CandidateKernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_EQ(std::string(kernels.front().name), "portable");
  for (const CandidateKernel& kernel : kernels) {
    EXPECT_NE(std::find(names.begin(), names.end(), kernel.name), names.end()) << kernel.name;
    EXPECT_EQ(&PinnedKernel(kernels, kernel.name), &kernel) << kernel.name;
  }
  // A name of a kernel that this processor or build lacks, a name no
  // kernel has, or none: the fastest.
  std::vector<const char*> others = {nullptr, "", "AVX2", "avx", "portable ", "fastest"};
  for (const std::string& name : names) {
    const bool here = std::any_of(kernels.begin(), kernels.end(),
                                  [&](const CandidateKernel& kernel) { return kernel.name == name; });
    if (!here) others.push_back(name.c_str());
  }
  for (const char* name : others) {
    EXPECT_EQ(&PinnedKernel(kernels, name), &kernels.back()) << (name ? name : "(none)");
  }
}

}  // namespace
