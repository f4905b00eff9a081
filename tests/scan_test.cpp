#include "extract/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/test_files.h"
#include "tests/tool_checks.h"

namespace {

// Bytes in memory, handed out in reads of at most piece bytes.
struct MemorySource : ScanSource {
  MemorySource(std::string bytes, size_t piece) : bytes(std::move(bytes)), piece(piece) {}

  bool AtEnd() override {
    ++end_tests;
    return position == bytes.size();
  }

  size_t Read(uint8_t* buffer, size_t size) override {
    ++reads;
    const size_t count = std::min({size, piece, bytes.size() - position});
    std::memcpy(buffer, bytes.data() + position, count);
    position += count;
    return count;
  }

  std::string bytes;
  size_t piece;
  size_t position = 0;
  int reads = 0;
  int end_tests = 0;
};

// The smallest offset where a tag begins whose module starts in the file
// and whose header passes its check, one offset at a time.
std::optional<ModuleMatch> ReferenceSearch(const std::string& bytes) {
  for (size_t position = 0; position < bytes.size(); ++position) {
    for (const ModuleSignature& signature : ModuleSignatures) {
      if (bytes.compare(position, signature.tag.size(), signature.tag) != 0 ||
          static_cast<int64_t>(position) < signature.tag_offset) {
        continue;
      }
      const size_t start = position - static_cast<size_t>(signature.tag_offset);
      if (signature.check != nullptr &&
          (bytes.size() - start < signature.check->header_size ||
           !signature.check->passes(reinterpret_cast<const uint8_t*>(bytes.data()) + start))) {
        continue;
      }
      return ModuleMatch{&signature, static_cast<int64_t>(position)};
    }
  }
  return std::nullopt;
}

std::string With(std::string bytes, size_t offset, const std::string& text) {
  if (bytes.size() < offset + text.size()) bytes.resize(offset + text.size(), 'x');
  bytes.replace(offset, text.size(), text);
  return bytes;
}

// A fake module's bytes with one byte changed.
std::string Changed(ModuleKind kind, size_t size, size_t at, int byte) {
  std::string module = FakeModule(kind, size);
  module[at] = static_cast<char>(byte);
  return module;
}

struct ScanCase {
  const char* name;
  std::string bytes;
  // The tag found, or nullptr for none.
  const char* tag;
  int64_t tag_position;
  int64_t module_start;
};

std::vector<ScanCase> ScanCases() {
  return {
      {"empty file", "", nullptr, 0, 0},
      {"one byte", "I", nullptr, 0, 0},
      {"three bytes", "IMP", nullptr, 0, 0},
      {"no tag", Filler(5000), nullptr, 0, 0},
      {"lowercase tag", With(Filler(100), 50, "impm"), nullptr, 0, 0},
      {"tag fills the last four bytes", With(Filler(60), 56, "IMPM"), "IMPM", 56, 56},
      {"bare Impulse Tracker", FakeModule(ModuleKind::ImpulseTracker, 300), "IMPM", 0, 0},
      {"bare Scream Tracker III", FakeModule(ModuleKind::ScreamTracker3, 300), "SCRM", 44, 0},
      {"bare Fast Tracker", FakeModule(ModuleKind::FastTracker, 300), "ule:", 12, 0},
      {"earliest offset wins over table order",
       With(With(Filler(1000), 500, "SCRM"), 900, "IMPM"), "SCRM", 500, 456},
      {"adjacent tags", With(Filler(200), 100, "SCRMIMPM"), "SCRM", 100, 56},
      {"Fast Tracker tag", With(Filler(5000), 4000, "ule:"), "ule:", 4000, 3988},
      {"Scream Tracker III tag too early is passed over",
       With(With(Filler(300), 10, "SCRM"), 200, "IMPM"), "IMPM", 200, 200},
      {"Fast Tracker tag too early is passed over",
       With(With(Filler(300), 11, "ule:"), 40, "ule:"), "ule:", 40, 28},
      {"earliest possible Scream Tracker III tag", With(Filler(100), 44, "SCRM"), "SCRM", 44, 0},
      {"overlapping near-tags", With(Filler(100), 30, "IMPIMPMM"), "IMPM", 33, 33},
      {"bare ProTracker", FakeModule(ModuleKind::ProTracker, 3000), "M.K.", 1080, 0},
      {"bare Scream Tracker II", FakeModule(ModuleKind::ScreamTracker2, 300), "!Scream!", 20, 0},
      {"bare Farandole", FakeModule(ModuleKind::Farandole, 300), "FAR\xfe", 0, 0},
      {"bare MultiTracker", FakeModule(ModuleKind::MultiTracker, 300), "MTM\x10", 0, 0},
      {"bare UltraTracker", FakeModule(ModuleKind::UltraTracker, 300), "MAS_UTrack_V00", 0, 0},
      {"bare Ogg Vorbis", FakeModule(ModuleKind::OggVorbis, 300), "OggS", 0, 0},
      {"ProTracker in a package", Filler(5000) + FakeModule(ModuleKind::ProTracker, 2000), "M.K.",
       6080, 5000},
      {"ProTracker mark too early is passed over", With(Filler(2000), 1079, "M.K."), nullptr, 0, 0},
      {"channel-count marks",
       With(FakeModule(ModuleKind::ProTracker, 1084), 1080, "32CH") +
           With(FakeModule(ModuleKind::ProTracker, 1084), 1080, "1CHN"),
       "32CH", 1080, 0},
      // Tags compete by their own offset, not by where their modules start.
      {"an earlier tag wins over an earlier module start",
       With(Filler(100) + FakeModule(ModuleKind::ProTracker, 1500), 1150, "IMPM"), "IMPM", 1150,
       1150},
      {"a new tag before an original one", With(FakeModule(ModuleKind::OggVorbis, 500), 400, "SCRM"),
       "OggS", 0, 0},
      {"a header that fails its check is passed over",
       Changed(ModuleKind::Farandole, 300, 46, 0x1B) + FakeModule(ModuleKind::UltraTracker, 300),
       "MAS_UTrack_V00", 300, 300},
      {"a header cut short by the end of the file",
       FakeModule(ModuleKind::OggVorbis, 300).substr(0, FakeHeaderSize(ModuleKind::OggVorbis) - 1),
       nullptr, 0, 0},
      {"a long tag cut short by the end of the file", Filler(50) + "MAS_UTrack_V0", nullptr, 0, 0},
  };
}

TEST(ScanTest, FindsTheFirstTagInReadsOfAnySize) {
  const size_t pieces[] = {1, 2, 3, 5, 17, 4096, ScanBufferSize};
  for (const ScanCase& scan_case : ScanCases()) {
    for (size_t piece : pieces) {
      SCOPED_TRACE(std::string(scan_case.name) + ", reads of " + std::to_string(piece));
      MemorySource source(scan_case.bytes, piece);
      const std::optional<ModuleMatch> match = FindModuleIn(source);
      if (scan_case.tag == nullptr) {
        EXPECT_FALSE(match.has_value());
        continue;
      }
      ASSERT_TRUE(match.has_value());
      EXPECT_EQ(match->signature->tag, scan_case.tag);
      EXPECT_EQ(match->tag_position, scan_case.tag_position);
      EXPECT_EQ(match->ModuleStart(), scan_case.module_start);
    }
  }
}

TEST(ScanTest, FindsTagsAndHeadersAcrossBufferBoundaries) {
  // Modules of every kind placed so that the tag, or the header its check
  // reads, straddles the end of a read.
  for (ModuleKind kind : AllModuleKinds) {
    const size_t header = FakeHeaderSize(kind);
    const std::string module = FakeModule(kind, header + 8);
    for (size_t boundary : {ScanBufferSize, 2 * ScanBufferSize}) {
      for (size_t start = boundary - header - 4; start <= boundary + 4; ++start) {
        SCOPED_TRACE(std::string(Extension(kind)) + " module at " + std::to_string(start));
        MemorySource source(With(Filler(3 * ScanBufferSize), start, module), ScanBufferSize);
        const std::optional<ModuleMatch> match = FindModuleIn(source);
        ASSERT_TRUE(match.has_value());
        EXPECT_STREQ(match->signature->extension, Extension(kind));
        EXPECT_EQ(match->ModuleStart(), static_cast<int64_t>(start));
      }
    }
  }
}

TEST(ScanTest, AgreesWithTheReferenceOnRandomBytes) {
  // Bytes from a small alphabet of tag letters, and now and then a tag or a
  // whole header, some with a byte changed: tags, near-misses, headers that
  // fail their check and early tags are all frequent.
  std::mt19937 random(7);
  const std::string alphabet = "IMPSCRule:x.K!14";
  const size_t longest_header = FakeHeaderSize(ModuleKind::ProTracker);
  for (int round = 0; round < 1500; ++round) {
    std::string bytes;
    const size_t size = random() % 2500;
    while (bytes.size() < size) {
      const unsigned piece = random() % 100;
      if (piece < 3) {
        std::string module = FakeModule(AllModuleKinds[random() % 9], longest_header + 8);
        if (random() % 2) module[random() % longest_header] ^= 1;
        bytes += module.substr(0, FakeHeaderSize(ModuleKind::ProTracker) + random() % 8);
      } else if (piece < 8) {
        bytes += ModuleSignatures[random() % ModuleSignatures.size()].tag;
      } else {
        bytes += alphabet[random() % alphabet.size()];
      }
    }
    const std::optional<ModuleMatch> expected = ReferenceSearch(bytes);
    MemorySource source(bytes, random() % 4 ? 1 + random() % 50 : ScanBufferSize);
    const std::optional<ModuleMatch> found = FindModuleIn(source);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(found.has_value(), expected.has_value());
    if (found) {
      EXPECT_EQ(found->signature, expected->signature);
      EXPECT_EQ(found->tag_position, expected->tag_position);
    }
  }
}

TEST(ScanTest, StopsAtTheEndWithoutReading) {
  // A source at its end from the start (an empty file, or a device whose
  // size reads as 0) is never read.
  MemorySource source("", 10);
  EXPECT_FALSE(FindModuleIn(source).has_value());
  EXPECT_EQ(source.reads, 0);
}

TEST(ScanTest, StopsWhenAReadGivesNothing) {
  // A source that never reaches its end but has nothing to give.
  struct Endless : ScanSource {
    bool AtEnd() override { return false; }
    size_t Read(uint8_t*, size_t) override { return 0; }
  } source;
  EXPECT_FALSE(FindModuleIn(source).has_value());
}

TEST(ScanTest, TestsForTheEndOnceAndReadsUntilAReadGivesNothing) {
  // Each end-of-file test is two system calls; one, before the first read,
  // is enough to leave a file of size 0 unread.
  MemorySource source(Filler(10 * ScanBufferSize + 5), ScanBufferSize);
  EXPECT_FALSE(FindModuleIn(source).has_value());
  EXPECT_EQ(source.end_tests, 1);
  EXPECT_EQ(source.reads, 12);
}

TEST(ScanTest, StopsReadingAtTheMatch) {
  MemorySource source(With(Filler(10 * ScanBufferSize), 100, "IMPM"), ScanBufferSize);
  ASSERT_TRUE(FindModuleIn(source).has_value());
  EXPECT_EQ(source.reads, 1);
}

TEST(ScanTest, ReportsOffsetsPastFourGiB) {
  // FindTagIn takes the buffer's offset in the file; offsets are 64-bit.
  const int64_t base = (int64_t{5} << 30) + 7;
  const std::string bytes = With(Filler(64), 20, "SCRM");
  const std::optional<ModuleMatch> match =
      FindTagIn(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), base);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->tag_position, base + 20);
  EXPECT_EQ(match->ModuleStart(), base + 20 - 44);
}

TEST(ScanTest, ChecksTheHeaderOfEachNewFormat) {
  // Each check on its edges: the bytes it accepts, and one off.
  const struct {
    const char* name;
    std::string module;
    bool found;
  } cases[] = {
      {"ProTracker song length 1", Changed(ModuleKind::ProTracker, 1200, 950, 1), true},
      {"ProTracker song length 128", Changed(ModuleKind::ProTracker, 1200, 950, 128), true},
      {"ProTracker song length 0", Changed(ModuleKind::ProTracker, 1200, 950, 0), false},
      {"ProTracker song length 129", Changed(ModuleKind::ProTracker, 1200, 950, 129), false},
      {"ProTracker first order 127", Changed(ModuleKind::ProTracker, 1200, 952, 127), true},
      {"ProTracker first order 128", Changed(ModuleKind::ProTracker, 1200, 952, 128), false},
      {"ProTracker last order 128", Changed(ModuleKind::ProTracker, 1200, 1079, 128), false},
      {"ProTracker mark M.K,", Changed(ModuleKind::ProTracker, 1200, 1083, ','), false},
      {"ProTracker mark 0CHN", With(FakeModule(ModuleKind::ProTracker, 1200), 1080, "0CHN"), false},
      {"ProTracker mark 9CHN", With(FakeModule(ModuleKind::ProTracker, 1200), 1080, "9CHN"), true},
      {"ProTracker mark 09CH", With(FakeModule(ModuleKind::ProTracker, 1200), 1080, "09CH"), false},
      {"ProTracker mark 33CH", With(FakeModule(ModuleKind::ProTracker, 1200), 1080, "33CH"), false},
      {"ProTracker mark OKTA", With(FakeModule(ModuleKind::ProTracker, 1200), 1080, "OKTA"), true},
      {"Scream Tracker II end of text 0x1B", Changed(ModuleKind::ScreamTracker2, 100, 28, 0x1B), false},
      {"Scream Tracker II song (type 1)", Changed(ModuleKind::ScreamTracker2, 100, 29, 1), false},
      {"Scream Tracker II type 3", Changed(ModuleKind::ScreamTracker2, 100, 29, 3), false},
      {"Scream Tracker II tag !Scream?", Changed(ModuleKind::ScreamTracker2, 100, 27, '?'), false},
      {"Farandole CR", Changed(ModuleKind::Farandole, 100, 44, 0x0C), false},
      {"Farandole LF", Changed(ModuleKind::Farandole, 100, 45, 0x0B), false},
      {"Farandole end of text", Changed(ModuleKind::Farandole, 100, 46, 0x19), false},
      {"Farandole tag FAR 0xFF", Changed(ModuleKind::Farandole, 100, 3, 0xFF), false},
      {"MultiTracker version 1.1", Changed(ModuleKind::MultiTracker, 100, 3, 0x11), false},
      {"UltraTracker version 1", Changed(ModuleKind::UltraTracker, 100, 14, '1'), true},
      {"UltraTracker version 0", Changed(ModuleKind::UltraTracker, 100, 14, '0'), false},
      {"UltraTracker version 5", Changed(ModuleKind::UltraTracker, 100, 14, '5'), false},
      {"Ogg page version 1", Changed(ModuleKind::OggVorbis, 100, 4, 1), false},
      {"Ogg page not the first of its stream", Changed(ModuleKind::OggVorbis, 100, 5, 0), false},
      {"Ogg page also the last of its stream", Changed(ModuleKind::OggVorbis, 100, 5, 6), false},
      {"Ogg comment header", Changed(ModuleKind::OggVorbis, 100, 28, 3), false},
      {"Ogg packet vorbiz", Changed(ModuleKind::OggVorbis, 100, 34, 'z'), false},
  };
  for (const auto& check : cases) {
    SCOPED_TRACE(check.name);
    MemorySource source(Filler(2000) + check.module + Filler(100, 2), 1000);
    const std::optional<ModuleMatch> match = FindModuleIn(source);
    ASSERT_EQ(match.has_value(), check.found);
    if (match) {
      EXPECT_EQ(match->ModuleStart(), 2000);
    }
  }
}

TEST(ScanTest, FindsNoNewFormatInRandomBytes) {
  // The checks keep the new tags from turning up in arbitrary data: 256 MiB
  // of random bytes, searched on past every find. The original tags, four
  // bytes without a check, stand at about one position in 2^32 of random
  // data; so does the MultiTracker tag, which this seed's bytes don't hold.
  constexpr size_t Size = size_t{256} << 20;
  std::vector<uint64_t> words(Size / 8);
  std::mt19937_64 random(2024);
  for (uint64_t& word : words) word = random();
  const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
  std::vector<std::string> finds;
  for (size_t from = 0;;) {
    const std::optional<ModuleMatch> match = FindTagIn(bytes, Size, 0, from);
    if (!match) break;
    const size_t position = static_cast<size_t>(match->tag_position);
    finds.push_back(std::string(match->signature->extension) + " at " + std::to_string(position));
    const std::string_view tag = match->signature->tag;
    EXPECT_TRUE(tag == "IMPM" || tag == "SCRM" || tag == "ule:") << finds.back();
    from = position + 1;
  }
  for (const std::string& find : finds) std::cout << "found by chance: " << find << "\n";
}

}  // namespace
