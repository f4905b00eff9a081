// The scan engine: the first tag in reads of any size, tags and headers
// across the ends of reads, far reads for the checks, and the end of a
// file, against a search one offset at a time.
#include "extract/scan/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "extract/formats/mp3.h"
#include "extract/formats/signature_table.h"
#include "tests/builders/byte_edits.h"
#include "tests/builders/id3_tags.h"
#include "tests/builders/scan_sources.h"
#include "tests/builders/test_files.h"

namespace {

// The smallest offset where a tag begins whose module starts in the file
// and whose header passes its check, one offset at a time.
std::optional<ModuleMatch> ReferenceSearch(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t position = 0; position < bytes.size(); ++position) {
    for (const ModuleSignature& signature : ModuleSignatures) {
      if (bytes.compare(position, signature.tag.size(), signature.tag) != 0 ||
          static_cast<int64_t>(position) < signature.tag_offset) {
        continue;
      }
      const size_t start = position - static_cast<size_t>(signature.tag_offset);
      const ModuleBytes module = {data + start, bytes.size() - start,
                                  static_cast<int64_t>(bytes.size() - start), nullptr,
                                  static_cast<int64_t>(start)};
      if (signature.check != nullptr &&
          (module.at_hand_size < signature.check->header_size || !signature.check->passes(module))) {
        continue;
      }
      return ModuleMatch{&signature, static_cast<int64_t>(position)};
    }
  }
  return std::nullopt;
}

struct ScanCase {
  const char* name;
  std::string bytes;
  // The tag found, or nullptr for none.
  const char* tag;
  int64_t tag_position;
  int64_t module_start;
};

// "12CH" whose first pattern byte is 'N': the bytes hold "12CH" at 1080
// and "2CHN" at 1081, each in a module that passes, both searched for by
// the same "CH".
std::string TwelveChannelsThenN() {
  std::string bytes(1084 + 12 * 256, '\0');
  bytes[950] = 1;  // The song length of the module at 0,
  bytes[951] = 1;  // and of the one at 1.
  return With(bytes, 1080, "12CHN");
}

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
      {"bare Scream Tracker II", FakeModule(ModuleKind::ScreamTracker2, 3000), "!Scream!", 20, 0},
      {"bare Farandole", FakeModule(ModuleKind::Farandole, 1000), "FAR\xfe", 0, 0},
      {"bare MultiTracker", FakeModule(ModuleKind::MultiTracker, 300), "MTM\x10", 0, 0},
      {"bare UltraTracker", FakeModule(ModuleKind::UltraTracker, 400), "MAS_UTrack_V00", 0, 0},
      {"bare Ogg Vorbis", FakeModule(ModuleKind::OggVorbis, 300), "OggS", 0, 0},
      {"bare Composer 669", FakeModule(ModuleKind::Composer669, 3000), "if", 0, 0},
      {"bare extended Composer 669", With(FakeModule(ModuleKind::Composer669, 3000), 0, "JN"), "JN",
       0, 0},
      {"bare tagged MP3", FakeModule(ModuleKind::TaggedMp3, 4000), "ID3", 0, 0},
      {"ProTracker in a package", Filler(5000) + FakeModule(ModuleKind::ProTracker, 2500), "M.K.",
       6080, 5000},
      {"Composer 669 in a package", Filler(777) + FakeModule(ModuleKind::Composer669, 2500), "if",
       777, 777},
      {"ProTracker mark too early is passed over", With(Filler(2000), 1079, "M.K."), nullptr, 0, 0},
      {"channel-count marks",
       With(FakeModule(ModuleKind::ProTracker, 1084 + 64 * 4 * 32), 1080, "32CH") +
           With(FakeModule(ModuleKind::ProTracker, 2500), 1080, "1CHN"),
       "32CH", 1080, 0},
      // Tags compete by their own offset, not by where their modules start.
      {"an earlier tag wins over an earlier module start",
       With(Filler(100) + FakeModule(ModuleKind::ProTracker, 2500), 1150, "IMPM"), "IMPM", 1150,
       1150},
      {"a new tag before an original one", With(FakeModule(ModuleKind::OggVorbis, 500), 400, "SCRM"),
       "OggS", 0, 0},
      {"a header that fails its check is passed over",
       Set(FakeModule(ModuleKind::Farandole, 1000), 46, 0x1B) + FakeModule(ModuleKind::UltraTracker, 400),
       "MAS_UTrack_V00", 1000, 1000},
      {"a header cut short by the end of the file",
       FakeModule(ModuleKind::OggVorbis, 300).substr(0, FakeModuleSize(ModuleKind::OggVorbis) - 1),
       nullptr, 0, 0},
      {"a long tag cut short by the end of the file", Filler(50) + "MAS_UTrack_V0", nullptr, 0, 0},
      {"a two-letter mark in the last two bytes", Filler(50) + "if", nullptr, 0, 0},
      {"12CH before 2CHN, at one search pair", TwelveChannelsThenN(), "12CH", 1080, 0},
      {"2CHN without 12CH before it", Set(TwelveChannelsThenN(), 1080, 'x'), "2CHN", 1081, 1},
      // A song name may open with any byte, 0xFF too.
      {"Scream Tracker III whose song name opens with 0xFF",
       Filler(100) + Set(FakeModule(ModuleKind::ScreamTracker3, 300), 0, 0xFF), "SCRM", 144, 100},
      {"ProTracker whose song name opens with 0xFF",
       Filler(100) + Set(FakeModule(ModuleKind::ProTracker, 2500), 0, 0xFF), "M.K.", 1180, 100},
      {"Scream Tracker II whose song name opens with 0xFF",
       Filler(100) + Set(FakeModule(ModuleKind::ScreamTracker2, 3000), 0, 0xFF), "!Scream!", 120, 100},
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
  // Modules of every kind placed so that the tag, the header its check
  // always reads, or the end of what the check counts straddles the end of
  // a read.
  const std::string filler = Filler(3 * ScanBufferSize);
  for (ModuleKind kind : AllModuleKinds) {
    const size_t size = FakeModuleSize(kind);
    const std::string module = FakeModule(kind, size + 8);
    std::set<size_t> edges = {0, 12, 20, 44, 48, 58, 66, 98, 497, 1080, 1084, size};
    for (size_t edge = 0; edge < size; edge += 61) edges.insert(edge);
    for (size_t boundary : {ScanBufferSize, 2 * ScanBufferSize}) {
      for (size_t edge : edges) {
        if (edge > size) continue;
        for (size_t start = boundary - edge - 4; start <= boundary - edge + 4; ++start) {
          SCOPED_TRACE(std::string(Extension(kind)) + " module at " + std::to_string(start));
          // The filler with the module in place of its bytes there.
          ASSERT_LE(start + module.size(), filler.size());
          MemorySource source({std::string_view(filler).substr(0, start), module,
                               std::string_view(filler).substr(start + module.size())},
                              ScanBufferSize);
          const std::optional<ModuleMatch> match = FindModuleIn(source);
          ASSERT_TRUE(match.has_value());
          EXPECT_STREQ(match->signature->extension, Extension(kind));
          EXPECT_EQ(match->ModuleStart(), static_cast<int64_t>(start));
        }
      }
    }
  }
}

TEST(ScanTest, FindsEachTagWhereverItsSearchPairFallsAgainstTheEndOfARead) {
  // Modules whose tags are searched for by pairs at each place a tag has
  // one, at every position from some way before the end of a read (where
  // the window stops testing) to past it.
  const ModuleKind kinds[] = {ModuleKind::OggVorbis, ModuleKind::ProTracker, ModuleKind::ImpulseTracker,
                              ModuleKind::ScreamTracker2, ModuleKind::UltraTracker};
  const std::string filler = Filler(ScanBufferSize + 4096);
  for (const ModuleKind kind : kinds) {
    const std::string module = FakeModule(kind, FakeModuleSize(kind) + 8);
    const size_t tag_at = static_cast<size_t>(FindTagIn(reinterpret_cast<const uint8_t*>(module.data()),
                                                        module.size(), 0)->tag_position);
    for (size_t tag = ScanBufferSize - 1100; tag <= ScanBufferSize + 16; ++tag) {
      const size_t start = tag - tag_at;
      SCOPED_TRACE(std::string(Extension(kind)) + " module at " + std::to_string(start));
      MemorySource source({std::string_view(filler).substr(0, start), module, filler}, ScanBufferSize);
      const std::optional<ModuleMatch> match = FindModuleIn(source);
      ASSERT_TRUE(match.has_value());
      EXPECT_STREQ(match->signature->extension, Extension(kind));
      EXPECT_EQ(match->ModuleStart(), static_cast<int64_t>(start));
    }
  }
}

TEST(ScanTest, AgreesWithTheReferenceOnRandomBytes) {
  // Bytes from a small alphabet of tag letters, and now and then a tag or a
  // whole module, some with a byte changed, some cut short: tags,
  // near-misses, headers that fail their check and early tags are all
  // frequent. Small reads make the checks fetch what lies past the window.
  std::mt19937 random(7);
  const std::string alphabet = "IMPSCRule:x.K!14ifJND3";
  for (int round = 0; round < 1500; ++round) {
    std::string bytes;
    const size_t size = random() % 6000;
    while (bytes.size() < size) {
      const unsigned piece = random() % 100;
      if (piece < 3) {
        const ModuleKind kind = AllModuleKinds[random() % std::size(AllModuleKinds)];
        std::string module = FakeModule(kind, FakeModuleSize(kind) + 8);
        if (random() % 2) module[random() % module.size()] ^= 1;
        bytes += module.substr(0, module.size() - random() % 12);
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
    int64_t BytesLeft() override { return 1 << 20; }
    size_t Read(uint8_t*, size_t) override { return 0; }
    const uint8_t* ReadAt(int64_t, size_t) override { return nullptr; }
  } source;
  EXPECT_FALSE(FindModuleIn(source).has_value());
}

TEST(ScanTest, TestsForTheEndOnceAndReadsUntilAReadGivesNothing) {
  // Each end-of-file test is two system calls; one, before the first read,
  // is enough to leave a file of size 0 unread.
  MemorySource source(Filler(10 * ScanBufferSize + 5), ScanBufferSize);
  EXPECT_FALSE(FindModuleIn(source).has_value());
  EXPECT_EQ(source.size_queries, 1);
  EXPECT_EQ(source.far_reads, 0);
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

// An ID3v2.3 tag of size bytes of filler, its size in four 7-bit bytes:
// where it ends, a check looks for MPEG audio far past its tag.
std::string Id3TagOfFiller(size_t size) { return Id3v2Tag(3, 0, Filler(size)); }

TEST(ScanTest, FetchesWhatAHeaderCheckNeedsFromFarPastTheWindow) {
  // An ID3 tag of 300 KB: the audio after it lies in a later read than the
  // tag, so the check asks the source for it, in one read. Without audio
  // there, the scan goes on and finds the module after it.
  const std::string tag = Id3TagOfFiller(300000);
  {
    MemorySource source(Filler(5000) + tag + MpegFrames(FramesThatProveAudio) + Filler(1000), ScanBufferSize);
    const std::optional<ModuleMatch> match = FindModuleIn(source);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->signature->tag, "ID3");
    EXPECT_EQ(match->ModuleStart(), 5000);
    EXPECT_EQ(source.far_reads, 1);
  }
  {
    MemorySource source(Filler(5000) + tag + "\xff\x0b\x90\x64" + Filler(1000) + "IMPM", ScanBufferSize);
    const std::optional<ModuleMatch> match = FindModuleIn(source);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->signature->tag, "IMPM");
    EXPECT_EQ(match->ModuleStart(), static_cast<int64_t>(5000 + tag.size() + 4 + 1000));
    EXPECT_EQ(source.far_reads, 1);
  }
  {
    // The file ends before the frame would: nothing to fetch.
    MemorySource source(Filler(5000) + tag.substr(0, 200000), ScanBufferSize);
    EXPECT_FALSE(FindModuleIn(source).has_value());
    EXPECT_EQ(source.far_reads, 0);
  }
}

TEST(ScanTest, TakesAGrowingFileAsLongAsWhatWasRead) {
  // The size asked before the first read says the file ends inside the
  // module's patterns: it grew since. The module is found in a read that
  // more follow, and in the last one.
  struct Growing : MemorySource {
    using MemorySource::MemorySource;
    int64_t BytesLeft() override { return 2000; }
  };
  const std::string module = Smallest(ModuleKind::ProTracker);
  for (const std::string& bytes :
       {Filler(100) + module + Filler(3 * ScanBufferSize), Filler(3 * ScanBufferSize) + module}) {
    Growing source(bytes, ScanBufferSize);
    const std::optional<ModuleMatch> match = FindModuleIn(source);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->signature->tag, "M.K.");
    EXPECT_EQ(match->ModuleStart(), static_cast<int64_t>(bytes.find(module)));
  }
}

TEST(ScanTest, PassesOverACheckedHeaderThatBeginsBeforeTheWindow) {
  // A window that starts inside a header, after its first byte and up to
  // its tag: the check can't see the header, though the bytes before the
  // window are there in memory.
  for (const ModuleKind kind : {ModuleKind::ProTracker, ModuleKind::ScreamTracker2}) {
    SCOPED_TRACE(Extension(kind));
    const std::string bytes = Filler(500) + Smallest(kind);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const std::optional<ModuleMatch> whole = FindTagIn(data + 500, bytes.size() - 500, 500);
    ASSERT_TRUE(whole.has_value());
    const size_t tag_at = static_cast<size_t>(whole->tag_position);
    for (const size_t start : {size_t{501}, (501 + tag_at) / 2, tag_at}) {
      SCOPED_TRACE(start);
      EXPECT_FALSE(FindTagIn(data + start, bytes.size() - start, static_cast<int64_t>(start)).has_value());
    }
  }
}

TEST(ScanTest, ReadsFarOnceForACheckThatFailsThere) {
  // An ID3 tag whose frame, far past the window, is not one: wherever the
  // tag stands against the end of a read (and against the last position a
  // window tests, some hundred bytes before it), its check fetches what
  // follows the tag once.
  const std::string tag = Id3TagOfFiller(300000);
  const std::string before = Filler(ScanBufferSize + 16);
  const std::string after = "\xff\x0b\x90\x64" + Filler(1000);
  for (size_t start = ScanBufferSize - 1024; start <= ScanBufferSize + 16; ++start) {
    SCOPED_TRACE(start);
    MemorySource source({std::string_view(before).substr(0, start), tag, after}, ScanBufferSize);
    EXPECT_FALSE(FindModuleIn(source).has_value());
    EXPECT_EQ(source.far_reads, 1);
  }
}


}  // namespace
