#include "extract/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "extract/header_checks.h"
#include "tests/test_files.h"
#include "tests/umx_builder.h"
#include "tests/tool_checks.h"

namespace {

// Bytes in memory, handed out in reads of at most piece bytes.
struct MemorySource : ScanSource {
  MemorySource(std::string bytes, size_t piece) : bytes(std::move(bytes)), piece(piece) {}

  int64_t BytesLeft() override {
    ++size_queries;
    return static_cast<int64_t>(bytes.size() - position);
  }

  size_t Read(uint8_t* buffer, size_t size) override {
    ++reads;
    const size_t count = std::min({size, piece, bytes.size() - position});
    std::memcpy(buffer, bytes.data() + position, count);
    position += count;
    return count;
  }

  const uint8_t* ReadAt(int64_t offset, size_t count) override {
    ++far_reads;
    EXPECT_LE(count, MostBytesAtOnce);
    if (offset < 0 || static_cast<size_t>(offset) + count > bytes.size()) return nullptr;
    // A copy, so that a check can't read on past what it asked for.
    far_bytes.assign(bytes.begin() + offset, bytes.begin() + offset + static_cast<int64_t>(count));
    return far_bytes.data();
  }

  std::string bytes;
  size_t piece;
  size_t position = 0;
  int reads = 0;
  int size_queries = 0;
  int far_reads = 0;
  std::vector<uint8_t> far_bytes;
};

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

std::string With(std::string bytes, size_t offset, const std::string& text) {
  if (bytes.size() < offset + text.size()) bytes.resize(offset + text.size(), 'x');
  bytes.replace(offset, text.size(), text);
  return bytes;
}

// The smallest fake module of a kind, every byte of it counted by its check.
std::string Smallest(ModuleKind kind) { return FakeModule(kind, FakeModuleSize(kind)); }

std::string Set(std::string bytes, size_t at, int byte) {
  bytes.at(at) = static_cast<char>(byte);
  return bytes;
}

std::string Inserted(std::string bytes, size_t at, const std::string& text) {
  return bytes.insert(at, text);
}

// bytes with count more bytes of filler after them.
std::string Longer(const std::string& bytes, size_t count) { return bytes + Filler(count, 9); }

std::string Shorter(const std::string& bytes, size_t count) {
  return bytes.substr(0, bytes.size() - count);
}

std::string U32Bytes(uint32_t value) {
  std::string bytes;
  AppendU32(bytes, value);
  return bytes;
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
      {"bare tagged MP3", FakeModule(ModuleKind::TaggedMp3, 100), "ID3", 0, 0},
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
          MemorySource source(With(filler, start, module), ScanBufferSize);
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
      MemorySource source(filler.substr(0, start) + module + filler, ScanBufferSize);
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

// A sample header of a MultiTracker module (37 bytes) or a Composer 669
// module (25 bytes) for a sample of length bytes.
std::string MultiTrackerSample(uint32_t length) {
  return std::string(22, 's') + U32Bytes(length) + std::string(8, '\0') + std::string("\0\x40\0", 3);
}
std::string Composer669Sample(uint32_t length) {
  return std::string(13, 's') + U32Bytes(length) + U32Bytes(0) + U32Bytes(0xFFFFF);
}

TEST(ScanTest, ChecksTheHeaderOfEachNewFormat) {
  // Each check on its edges: what it accepts, and a byte off (an Ogg page
  // resealed after its change, so that the change is all the check can
  // object to). Each module ends the file, so that a check that counts
  // what the module needs meets the end of the file exactly.
  using K = ModuleKind;
  const std::string mod = Smallest(K::ProTracker);
  const std::string stm = Smallest(K::ScreamTracker2);
  const std::string far = Smallest(K::Farandole);
  const std::string mtm = Smallest(K::MultiTracker);
  const std::string ult = Smallest(K::UltraTracker);
  const std::string ogg = Smallest(K::OggVorbis);
  const std::string s669 = Smallest(K::Composer669);
  const std::string mp3 = Smallest(K::TaggedMp3);
  // MultiTracker and Composer 669 with one sample of 100 bytes.
  const std::string mtm_sample = Set(Inserted(mtm, 66, MultiTrackerSample(100)), 30, 1) + Filler(100);
  const std::string s669_sample = Set(Inserted(s669, 497, Composer669Sample(100)), 110, 1) + Filler(100);
  std::string s669_empty_samples;
  for (int sample = 0; sample < 64; ++sample) s669_empty_samples += Composer669Sample(0);
  // ID3v2.4 with a footer after the tag, before the first frame.
  const std::string mp3_footer = Inserted(Set(Set(mp3, 3, 4), 5, 0x10), 30, "3DI\x04" + std::string(6, '\0'));
  // Farandole with a song text of one byte, and with patterns that begin
  // 11 bytes past the order block.
  const std::string far_text = Inserted(Set(Set(far, 96, 1), 47, 0x66), 98, "t");
  const std::string far_later = Set(far, 47, 0x70);
  struct Case {
    std::string name;
    std::string module;
    bool found;
  };
  std::vector<Case> cases = {
      {"ProTracker, smallest", mod, true},
      {"ProTracker song length 0", Set(mod, 950, 0), false},
      {"ProTracker song length 128", Set(mod, 950, 128), true},
      {"ProTracker song length 129", Set(mod, 950, 129), false},
      {"ProTracker order beyond the song 127", Set(mod, 953, 127), true},
      {"ProTracker order beyond the song 128", Set(mod, 1079, 128), false},
      {"ProTracker pattern 127 played, 128 patterns there", Longer(Set(mod, 952, 127), 127 * 1024), true},
      {"ProTracker pattern 127 played, a byte short", Longer(Set(mod, 952, 127), 127 * 1024 - 1), false},
      {"ProTracker pattern 1 played, one pattern there", Set(Set(mod, 950, 2), 953, 1), false},
      {"ProTracker last sample's finetune 0xFF", Set(mod, 20 + 30 * 30 + 24, 0xFF), true},
      {"ProTracker last sample's volume 65", Set(mod, 20 + 30 * 30 + 25, 65), false},
      {"ProTracker volume 0", Set(mod, 20 + 25, 0), true},
      {"ProTracker mark M.K,", Set(mod, 1083, ','), false},
      {"ProTracker mark 0CHN", With(mod, 1080, "0CHN"), false},
      {"ProTracker mark 09CH", With(mod, 1080, "09CH"), false},
      {"ProTracker mark 33CH", With(mod, 1080, "33CH"), false},
      {"ProTracker 9CHN with 9 channels", With(Longer(mod, 5 * 256), 1080, "9CHN"), true},
      {"ProTracker 9CHN a byte short", With(Longer(mod, 5 * 256 - 1), 1080, "9CHN"), false},
      {"ProTracker OKTA with 8 channels", With(Longer(mod, 4 * 256), 1080, "OKTA"), true},
      {"ProTracker OKTA with 4", With(mod, 1080, "OKTA"), false},
      {"ProTracker FLT8, patterns of 4 channels", With(mod, 1080, "FLT8"), true},
      {"ProTracker 12CH with 12 channels", With(Longer(mod, 8 * 256), 1080, "12CH"), true},
      {"ProTracker 12CH a byte short", With(Longer(mod, 8 * 256 - 1), 1080, "12CH"), false},
      {"ProTracker CD81 with 8 channels", With(Longer(mod, 4 * 256), 1080, "CD81"), true},
      {"ProTracker CD81 a byte short", With(Longer(mod, 4 * 256 - 1), 1080, "CD81"), false},
      {"ProTracker OCTA with 8 channels", With(Longer(mod, 4 * 256), 1080, "OCTA"), true},
      {"ProTracker OCTA a byte short", With(Longer(mod, 4 * 256 - 1), 1080, "OCTA"), false},
      {"ProTracker OKTA a byte short", With(Longer(mod, 4 * 256 - 1), 1080, "OKTA"), false},

      {"Scream Tracker II, smallest", stm, true},
      {"Scream Tracker II end of text 0x1B", Set(stm, 28, 0x1B), false},
      {"Scream Tracker II song (type 1)", Set(stm, 29, 1), false},
      {"Scream Tracker II type 3", Set(stm, 29, 3), false},
      {"Scream Tracker II tag !Scream?", Set(stm, 27, '?'), false},
      {"Scream Tracker II two patterns", Longer(Set(stm, 33, 2), 1024), true},
      {"Scream Tracker II two patterns, a byte short", Longer(Set(stm, 33, 2), 1023), false},

      {"Farandole, smallest", far, true},
      {"Farandole CR", Set(far, 44, 0x0C), false},
      {"Farandole LF", Set(far, 45, 0x0B), false},
      {"Farandole end of text", Set(far, 46, 0x19), false},
      {"Farandole tag FAR 0xFF", Set(far, 3, 0xFF), false},
      {"Farandole patterns begin inside the order block", Set(far, 47, 0x64), false},
      {"Farandole song text of 1 byte", far_text, true},
      {"Farandole song text of 1 byte, patterns inside the order block",
       Inserted(Set(far, 96, 1), 98, "t"), false},
      {"Farandole pattern of 10 bytes", Longer(Set(far, 98 + 259, 10), 10), true},
      {"Farandole pattern of 10 bytes, a byte short", Longer(Set(far, 98 + 259 + 510, 10), 9), false},
      {"Farandole song text and a pattern of 10 bytes", Longer(Set(far_text, 99 + 259, 10), 10), true},
      {"Farandole song text and a pattern of 10 bytes, a byte short",
       Longer(Set(far_text, 99 + 259, 10), 9), false},
      {"Farandole patterns begin later", Longer(far_later, 11), true},
      {"Farandole patterns begin later, a pattern of 10 bytes",
       Longer(Set(far_later, 98 + 259, 10), 11 + 10), true},
      {"Farandole patterns begin later, a pattern of 10 bytes, a byte short",
       Longer(Set(far_later, 98 + 259, 10), 11 + 9), false},

      {"MultiTracker, smallest", mtm, true},
      {"MultiTracker version 1.1", Set(mtm, 3, 0x11), false},
      {"MultiTracker no channel", Set(mtm, 33, 0), false},
      {"MultiTracker 32 channels", Set(mtm, 33, 32), true},
      {"MultiTracker 33 channels", Set(mtm, 33, 33), false},
      {"MultiTracker 65 beats per track", Set(mtm, 32, 65), false},
      {"MultiTracker last order 127", Set(mtm, 27, 127), true},
      {"MultiTracker last order 128", Set(mtm, 27, 128), false},
      {"MultiTracker pan 16", Set(mtm, 34, 16), false},
      {"MultiTracker last pan 15", Set(mtm, 65, 15), true},
      {"MultiTracker last pan 16", Set(mtm, 65, 16), false},
      {"MultiTracker a track", Longer(Set(mtm, 24, 1), 192), true},
      {"MultiTracker a track, a byte short", Longer(Set(mtm, 24, 1), 191), false},
      {"MultiTracker a comment", Longer(Set(mtm, 28, 40), 40), true},
      {"MultiTracker a comment, a byte short", Longer(Set(mtm, 28, 40), 39), false},
      {"MultiTracker a comment of 300 bytes", Longer(Set(Set(mtm, 28, 300 & 0xFF), 29, 1), 300), true},
      {"MultiTracker a comment of 300 bytes, a byte short",
       Longer(Set(Set(mtm, 28, 300 & 0xFF), 29, 1), 299), false},
      {"MultiTracker 256 tracks", Longer(Set(mtm, 25, 1), 256 * 192), true},
      {"MultiTracker 256 tracks, a byte short", Longer(Set(mtm, 25, 1), 256 * 192 - 1), false},
      {"MultiTracker a sample", mtm_sample, true},
      {"MultiTracker a sample, a byte short", Shorter(mtm_sample, 1), false},
      {"MultiTracker a sample of 300 MB", Set(mtm_sample, 66 + 25, 0x12), false},

      {"UltraTracker, smallest", ult, true},
      {"UltraTracker version 1", Set(ult, 14, '1'), true},
      {"UltraTracker version 0", Set(ult, 14, '0'), false},
      {"UltraTracker version 5", Set(ult, 14, '5'), false},
      {"UltraTracker pan positions missing", Shorter(ult, 1), false},
      {"UltraTracker version 1 needs no pan positions", Shorter(Set(ult, 14, '1'), 4), true},
      {"UltraTracker version 2 needs no pan positions", Shorter(Set(ult, 14, '2'), 4), true},
      {"UltraTracker version 3 without pan positions", Shorter(Set(ult, 14, '3'), 4), false},
      {"UltraTracker 32 channels", Longer(Set(ult, 49 + 256, 31), 28), true},
      {"UltraTracker 32 channels, a byte short", Longer(Set(ult, 49 + 256, 31), 27), false},
      {"UltraTracker 33 channels", Longer(Set(ult, 49 + 256, 32), 1000), false},
      {"UltraTracker a line of text", Inserted(Set(ult, 47, 1), 48, std::string(32, 't')), true},
      {"UltraTracker a line of text missing", Set(ult, 47, 1), false},
      {"UltraTracker a sample", Inserted(Set(ult, 48, 1), 49, std::string(66, '\0')), true},
      {"UltraTracker a sample header of version 3 in version 4",
       Inserted(Set(ult, 48, 1), 49, std::string(64, '\0')), false},

      {"Ogg Vorbis, smallest", ogg, true},
      {"Ogg page version 1", ResealedOggPage(Set(ogg, 4, 1)), false},
      {"Ogg page not the first of its stream", ResealedOggPage(Set(ogg, 5, 0)), false},
      {"Ogg page also the last of its stream", ResealedOggPage(Set(ogg, 5, 6)), false},
      {"Ogg page of two segments", ResealedOggPage(Set(ogg, 26, 2)), false},
      {"Ogg segment of 31 bytes", ResealedOggPage(Set(ogg, 27, 31)), false},
      {"Ogg comment header", ResealedOggPage(Set(ogg, 28, 3)), false},
      {"Ogg packet vorbiz", ResealedOggPage(Set(ogg, 34, 'z')), false},
      {"Vorbis version 1", ResealedOggPage(Set(ogg, 35, 1)), false},
      {"Vorbis without a channel", ResealedOggPage(Set(ogg, 39, 0)), false},
      {"Vorbis sample rate 0", ResealedOggPage(With(ogg, 40, U32Bytes(0))), false},
      {"Vorbis without its framing bit", ResealedOggPage(Set(ogg, 57, 0xb8 & 0xFE)), false},
      {"Ogg page with a wrong checksum", Set(ogg, 22, ogg[22] ^ 1), false},
      {"Ogg page changed under its checksum", Set(ogg, 40, ogg[40] ^ 1), false},
      {"Ogg page cut a byte short", Shorter(ogg, 1), false},

      {"Composer 669, smallest", s669, true},
      {"Composer 669 extended mark", With(s669, 0, "JN"), true},
      {"Composer 669 mark iF", With(s669, 0, "iF"), false},
      {"Composer 669 mark jn", With(s669, 0, "jn"), false},
      {"Composer 669 a sample", s669_sample, true},
      {"Composer 669 a sample, a byte short", Shorter(s669_sample, 1), false},
      {"Composer 669 64 samples", Set(Inserted(s669, 497, s669_empty_samples), 110, 64), true},
      {"Composer 669 65 samples", Longer(Set(s669, 110, 65), 65 * 25), false},
      {"Composer 669 128 patterns", Longer(Set(s669, 111, 128), 127 * 1536), true},
      {"Composer 669 129 patterns", Longer(Set(s669, 111, 129), 128 * 1536), false},
      {"Composer 669 two patterns", Longer(Set(s669, 111, 2), 1536), true},
      {"Composer 669 two patterns, a byte short", Longer(Set(s669, 111, 2), 1535), false},
      {"Composer 669 loop order 127", Set(s669, 112, 127), true},
      {"Composer 669 loop order 128", Set(s669, 112, 128), false},
      {"Composer 669 order 0xFE", Set(s669, 114, 0xFE), true},
      {"Composer 669 order 0xFD", Set(s669, 114, 0xFD), false},
      {"Composer 669 order past the patterns", Set(s669, 113 + 127, 1), false},
      {"Composer 669 order naming the second pattern, with a tempo",
       Longer(Set(Set(Set(s669, 111, 2), 114, 1), 242, 4), 1536), true},
      {"Composer 669 order naming the pattern count, with a tempo", Set(Set(s669, 114, 1), 242, 4),
       false},
      {"Composer 669 tempo 0 for a pattern", Set(s669, 241, 0), false},
      {"Composer 669 tempo 15 for a pattern", Set(s669, 241, 15), true},
      {"Composer 669 tempo 15 for no pattern", Set(s669, 241 + 127, 15), true},
      {"Composer 669 tempo 16 for no pattern", Set(s669, 241 + 127, 16), false},
      {"Composer 669 break 64", Set(s669, 369 + 127, 64), false},
      {"Composer 669 a sample of 16 MB", Set(s669_sample, 497 + 15, 0x01), false},

      {"MP3, smallest", mp3, true},
      {"MP3 ID3v2.2", Set(mp3, 3, 2), true},
      {"MP3 ID3v2.4", Set(mp3, 3, 4), true},
      {"MP3 ID3v2.1", Set(mp3, 3, 1), false},
      {"MP3 ID3v2.5", Set(mp3, 3, 5), false},
      {"MP3 revision 0xFF", Set(mp3, 4, 0xFF), false},
      {"MP3 revision 0xFE", Set(mp3, 4, 0xFE), true},
      {"MP3 flag 0x01", Set(mp3, 5, 0x01), false},
      {"MP3 flag 0x08", Set(mp3, 5, 0x08), false},
      {"MP3 unsynchronised", Set(mp3, 5, 0x80), true},
      {"MP3 size byte 0x80", Set(mp3, 9, 0x80 | 20), false},
      {"MP3 tag with a footer", mp3_footer, true},
      {"MP3 footer flag without a footer", Set(mp3, 5, 0x10), false},
      {"MP3 tag a byte longer", Inserted(Set(mp3, 9, 21), 10, "t"), true},
      {"MP3 tag a byte longer than it says", Inserted(mp3, 10, "t"), false},
      {"MP3 tag ending past the file", Set(mp3, 9, 21), false},
      {"MP3 frame without its sync", Set(mp3, 31, 0xDB), false},
      {"MP3 frame of a reserved version", Set(mp3, 31, 0xEB), false},
      {"MP3 frame of a reserved layer", Set(mp3, 31, 0xF9), false},
      {"MP3 frame of MPEG 2.5", Set(mp3, 31, 0xE3), true},
      {"MP3 frame of a bad bitrate", Set(mp3, 32, 0xF0), false},
      {"MP3 frame of a free bitrate", Set(mp3, 32, 0x00), true},
      {"MP3 frame of a reserved sample rate", Set(mp3, 32, 0x9C), false},
      {"MP3 frame of a reserved emphasis", Set(mp3, 33, 0x66), false},
  };
  // Every finetune byte of the first sample: -16 to 15, as a signed byte
  // or its low half, is taken.
  for (int finetune = 0; finetune < 256; ++finetune) {
    cases.push_back({"ProTracker finetune " + std::to_string(finetune), Set(mod, 20 + 24, finetune),
                     finetune < 0x10 || finetune >= 0xF0});
  }
  for (const auto& check : cases) {
    SCOPED_TRACE(check.name);
    const std::string bytes = Filler(2000) + check.module;
    for (size_t piece : {size_t{1000}, ScanBufferSize}) {
      MemorySource source(bytes, piece);
      const std::optional<ModuleMatch> match = FindModuleIn(source);
      ASSERT_EQ(match.has_value(), check.found) << "reads of " << piece;
      if (match) {
        EXPECT_EQ(match->ModuleStart(), 2000);
      }
    }
  }
}

TEST(ScanTest, NoCheckReadsPastTheEndOfTheFile) {
  // Each kind's smallest module, cut at every length short of it: nothing is
  // found, though the rest of the module still follows in memory (as stale
  // bytes of a buffer would); and, cut into a buffer of its exact size,
  // nothing is read past it (AddressSanitizer would stop the test).
  for (ModuleKind kind : AllModuleKinds) {
    SCOPED_TRACE(Extension(kind));
    const size_t size = FakeModuleSize(kind);
    const std::string module = FakeModule(kind, size + 64);
    const auto* data = reinterpret_cast<const uint8_t*>(module.data());
    ASSERT_TRUE(FindTagIn(data, size, 0).has_value());
    const std::optional<ModuleMatch> whole = FindTagIn(data, size, 0);
    const size_t tag_end = static_cast<size_t>(whole->tag_position) + whole->signature->tag.size();
    for (size_t cut = 0; cut < size; ++cut) {
      const std::optional<ModuleMatch> stale = FindTagIn(data, cut, 0);
      const std::vector<uint8_t> exact(module.begin(), module.begin() + static_cast<ptrdiff_t>(cut));
      const std::optional<ModuleMatch> alone = FindTagIn(exact.data(), cut, 0);
      // A bare tag, without a check, needs no more than itself.
      const bool expected = whole->signature->check == nullptr && cut >= tag_end;
      ASSERT_EQ(stale.has_value(), expected) << "cut at " << cut;
      ASSERT_EQ(alone.has_value(), expected) << "cut at " << cut;
    }
  }
}

// An ID3v2.3 tag of size bytes of filler, its size in four 7-bit bytes:
// where it ends, a check looks for an MPEG frame far past its tag.
std::string Id3TagOfFiller(size_t size) {
  return std::string("ID3\x03\0\0", 6) + static_cast<char>(size >> 21) +
         static_cast<char>(size >> 14 & 0x7F) + static_cast<char>(size >> 7 & 0x7F) +
         static_cast<char>(size & 0x7F) + Filler(size);
}

TEST(ScanTest, FetchesWhatAHeaderCheckNeedsFromFarPastTheWindow) {
  // An ID3 tag of 300 KB: the frame header after it lies in a later read
  // than the tag, so the check asks the source for it. Without a frame
  // there, the scan goes on and finds the module after it.
  const std::string frame = "\xff\xfb\x90\x64";
  const std::string tag = Id3TagOfFiller(300000);
  {
    MemorySource source(Filler(5000) + tag + frame + Filler(1000), ScanBufferSize);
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

// A file of size bytes, zeros but for pieces at given offsets, that is
// never held whole in memory: reads of ScanBufferSize, and far reads.
struct SparseSource : ScanSource {
  SparseSource(int64_t size, std::map<int64_t, std::string> pieces)
      : size(size), pieces(std::move(pieces)) {}

  void Fill(uint8_t* out, int64_t offset, size_t count) const {
    std::memset(out, 0, count);
    for (const auto& [at, bytes] : pieces) {
      const int64_t from = std::max(at, offset);
      const int64_t to = std::min(at + static_cast<int64_t>(bytes.size()), offset + static_cast<int64_t>(count));
      if (from < to) std::memcpy(out + (from - offset), bytes.data() + (from - at), static_cast<size_t>(to - from));
    }
  }

  int64_t BytesLeft() override { return size - position; }

  size_t Read(uint8_t* buffer, size_t wanted) override {
    const size_t count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(wanted), size - position));
    Fill(buffer, position, count);
    position += static_cast<int64_t>(count);
    return count;
  }

  const uint8_t* ReadAt(int64_t offset, size_t count) override {
    if (offset < 0 || offset + static_cast<int64_t>(count) > size) return nullptr;
    far_bytes.resize(count);
    Fill(far_bytes.data(), offset, count);
    return far_bytes.data();
  }

  int64_t size;
  std::map<int64_t, std::string> pieces;
  int64_t position = 0;
  std::vector<uint8_t> far_bytes;
};

TEST(ScanTest, ReadsTheId3SizeAsFourBytesOfSevenBits) {
  // Each byte of the size at 0x7F is taken and at 0x80 refused, with a
  // frame header where the size, read either way, says the tag ends: up to
  // 256 MiB on, in a file that is never in memory.
  const std::string frame = "\xff\xfb\x90\x64";
  for (int at = 6; at < 10; ++at) {
    for (const int value : {0x7F, 0x80}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " at " + std::to_string(value));
      std::string header("ID3\x03\0\0\0\0\0\0", 10);
      header[static_cast<size_t>(at)] = static_cast<char>(value);
      const int64_t size = int64_t{value} << (7 * (9 - at));
      SparseSource source(10 + size + 100, {{0, header}, {10 + size, frame}});
      const std::optional<ModuleMatch> match = FindModuleIn(source);
      ASSERT_EQ(match.has_value(), value == 0x7F);
      if (match) {
        EXPECT_EQ(match->signature->tag, "ID3");
      }
    }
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
  // window tests, some hundred bytes before it), its check fetches the
  // frame once.
  const std::string tag = Id3TagOfFiller(300000);
  const std::string before = Filler(ScanBufferSize + 16);
  for (size_t start = ScanBufferSize - 1024; start <= ScanBufferSize + 16; ++start) {
    SCOPED_TRACE(start);
    MemorySource source(before.substr(0, start) + tag + "\xff\x0b\x90\x64" + Filler(1000), ScanBufferSize);
    EXPECT_FALSE(FindModuleIn(source).has_value());
    EXPECT_EQ(source.far_reads, 1);
  }
}

TEST(ScanTest, ChecksOggPagesAsAnEncoderSealsThem) {
  // The first page of a stream that oggenc (vorbis-tools 1.4.2) wrote:
  // mono, 8000 Hz, serial number 1234, sealed with the checksum at 22.
  const std::string page(
      "\x4f\x67\x67\x53\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\xd2\x04"
      "\x00\x00\x00\x00\x00\x00\x6e\xc1\x5a\x9d\x01\x1e\x01\x76\x6f\x72"
      "\x62\x69\x73\x00\x00\x00\x00\x01\x40\x1f\x00\x00\x00\x00\x00\x00"
      "\x80\x57\x00\x00\x00\x00\x00\x00\x99\x01",
      58);
  EXPECT_EQ(OggPageChecksum(reinterpret_cast<const uint8_t*>(page.data()), page.size()), 0x9D5AC16Eu);
  MemorySource source(Filler(3000) + page + Filler(100), ScanBufferSize);
  const std::optional<ModuleMatch> match = FindModuleIn(source);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->signature->tag, "OggS");
  EXPECT_EQ(match->ModuleStart(), 3000);
}

TEST(ScanTest, FindsNoLaterFormatInRealPackages) {
  // Maps, textures, sounds and code of a real game: their data holds marks
  // of the later formats by the hundred, and none may pass for music. A
  // tag of the first three formats may stand in them by chance; it is taken,
  // as it always was.
  const std::vector<std::string> packages = RealPackagePaths(SONORIFT_REAL_PACKAGES);
  if (packages.empty()) {
    GTEST_SKIP() << "SKIPPED: no real packages in '" SONORIFT_REAL_PACKAGES "'";
  }
  size_t later_marks = 0;
  for (const std::string& path : packages) {
    const std::string bytes = ReadBytes(path);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (const ModuleSignature& signature : ModuleSignatures.subspan(3)) {
      for (size_t at = bytes.find(signature.tag); at != std::string::npos;
           at = bytes.find(signature.tag, at + 1)) {
        ++later_marks;
      }
    }
    for (size_t from = 0;;) {
      const std::optional<ModuleMatch> match = FindTagIn(data, bytes.size(), 0, from);
      if (!match) break;
      const std::string_view tag = match->signature->tag;
      EXPECT_TRUE(tag == "IMPM" || tag == "SCRM" || tag == "ule:")
          << path << ": " << match->signature->found_text << " at " << match->tag_position;
      from = static_cast<size_t>(match->tag_position) + 1;
    }
  }
  std::cout << packages.size() << " packages, " << later_marks
            << " marks of the later formats in them, none taken\n";
  // The marks are there to be turned down: the test is not an empty one.
  EXPECT_GT(later_marks, 1000u);
}

TEST(ScanTest, FindsNoNewFormatInRandomBytes) {
  // The checks keep the later tags from turning up in arbitrary data: 256
  // MiB of random bytes, searched on past every find. The original tags,
  // four bytes without a check, stand at about one position in 2^32 of
  // random data; the two-letter marks of Composer 669 at one in 2^15.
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
