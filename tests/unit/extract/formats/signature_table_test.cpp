// The checks of the whole table together: none reads past the end of the
// file, and none takes the data of real packages or random bytes for a
// module of the later formats.
#include "extract/formats/signature_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "extract/scan/scan.h"
#include "tests/builders/test_files.h"
#include "tests/harness/tool_checks.h"

namespace {

TEST(SignatureTableTest, NoCheckReadsPastTheEndOfTheFile) {
  // Each kind's smallest module, cut at every length short of it: nothing is
  // found, though the rest of the module still follows in memory (as stale
  // bytes of a buffer would); and, cut into a buffer of its exact size,
  // nothing is read past it (AddressSanitizer would stop the test). But
  // for what is whole as it is cut: a bare tag, and an MP3 cut after two
  // frames or more, a short sound that ends where the file does.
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
      const size_t frames = cut > SmallestId3TagSize ? cut - SmallestId3TagSize : 0;
      const bool short_sound = kind == ModuleKind::TaggedMp3 && frames % MpegFrameSize == 0 &&
                               frames / MpegFrameSize >= 2;
      const bool expected = (whole->signature->check == nullptr && cut >= tag_end) || short_sound;
      ASSERT_EQ(stale.has_value(), expected) << "cut at " << cut;
      ASSERT_EQ(alone.has_value(), expected) << "cut at " << cut;
    }
  }
}


TEST(SignatureTableTest, FindsNoLaterFormatInRealPackages) {
  // Maps, textures, sounds and code of a real game: their data holds marks
  // of the later formats by the hundred, and none may pass for music. A
  // tag of the first three formats may stand in them by chance; it is taken,
  // as it always was.
  const std::vector<std::string> packages = RealPackagePaths(SONORIFT_REAL_PACKAGES);
  if (packages.empty()) {
    GTEST_SKIP() << "SKIPPED: no real packages in '" SONORIFT_REAL_PACKAGES "'";
  }
  size_t later_marks = 0;
  std::vector<std::string> chance_finds;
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
      if (from == 0) chance_finds.push_back(std::filesystem::path(path).filename().string());
      from = static_cast<size_t>(match->tag_position) + 1;
    }
  }
  std::cout << packages.size() << " packages, " << later_marks
            << " marks of the later formats in them, none taken; " << chance_finds.size()
            << " hold a mark of the first three by chance:";
  for (const std::string& name : chance_finds) std::cout << " " << name;
  std::cout << "\n";
  // The marks are there to be turned down: the test is not an empty one.
  EXPECT_GT(later_marks, 1000u);
}


TEST(SignatureTableTest, FindsNoNewFormatInRandomBytes) {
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
