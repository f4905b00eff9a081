// The Windows builds say what they are: each .exe carries a version
// resource with the product's name, what it does, the project's version and
// its copyright line, which Explorer shows in the file's Properties. Read
// back here from the PE file itself, as Windows reads it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/builders/test_files.h"

namespace {

uint32_t Number(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int byte = size - 1; byte >= 0; --byte) value = value << 8 | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(byte)));
  return value;
}

// What a version resource holds: the texts of each string table, by the
// table's name (its language and code page, as eight hexadecimal digits)
// and the text's name; the languages and code pages its translation lists,
// each as the number those digits give; and the file and product versions
// of its fixed part, high word first.
struct VersionInfo {
  std::map<std::string, std::map<std::string, std::string>> tables;
  std::vector<uint32_t> translations;
  uint32_t version_high = 0;
  uint32_t version_low = 0;
  uint32_t product_version_high = 0;
  uint32_t product_version_low = 0;
};

// The texts that Windows shows (Explorer in a file's Properties): those of
// the string table named for the first language and code page of the
// translation, whatever the case of its digits; none when there is no
// such table.
std::map<std::string, std::string> TextsShown(const VersionInfo& info) {
  if (info.translations.empty()) return {};
  char wanted[9];
  snprintf(wanted, sizeof wanted, "%08X", info.translations[0]);
  for (const auto& [name, texts] : info.tables) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (upper == wanted) return texts;
  }
  return {};
}

// The UTF-16 text of count units at at, as ASCII; "" when it holds more.
std::string Text(const std::string& bytes, size_t at, size_t count) {
  std::string text;
  for (size_t unit = 0; unit < count; ++unit) {
    const uint32_t value = Number(bytes, at + 2 * unit, 2);
    if (value == 0) break;
    if (value >= 0x80) return "";
    text += static_cast<char>(value);
  }
  return text;
}

// The blocks of the version resource at at, inside the block named parent:
// each has its length, its value's length (in units for a text), its type
// (1 for a text), its name, its value and the blocks it holds, each part on
// a 4-byte boundary. A string table is a block in "StringFileInfo"; the
// translation, a value in "VarFileInfo", is pairs of 16-bit numbers: a
// language, then a code page.
void ReadBlocks(const std::string& bytes, size_t at, size_t end, size_t base, const std::string& parent,
                VersionInfo* info) {
  while (at + 6 < end) {
    const size_t length = Number(bytes, at, 2);
    const size_t value_length = Number(bytes, at + 2, 2);
    const bool is_text = Number(bytes, at + 4, 2) == 1;
    size_t name_end = at + 6;
    while (Number(bytes, name_end, 2) != 0) name_end += 2;
    const std::string name = Text(bytes, at + 6, (name_end - at - 6) / 2);
    const auto aligned = [&](size_t offset) { return base + (offset - base + 3) / 4 * 4; };
    const size_t value = aligned(name_end + 2);
    const size_t value_bytes = is_text ? 2 * value_length : value_length;
    if (name == "VS_VERSION_INFO" && value_length >= 24 && Number(bytes, value, 4) == 0xFEEF04BD) {
      info->version_high = Number(bytes, value + 8, 4);
      info->version_low = Number(bytes, value + 12, 4);
      info->product_version_high = Number(bytes, value + 16, 4);
      info->product_version_low = Number(bytes, value + 20, 4);
    }
    if (is_text && value_length > 0) info->tables[parent][name] = Text(bytes, value, value_length);
    if (parent == "VarFileInfo" && name == "Translation" && !is_text) {
      for (size_t pair = 0; pair + 4 <= value_length; pair += 4) {
        info->translations.push_back(Number(bytes, value + pair, 2) << 16 | Number(bytes, value + pair + 2, 2));
      }
    }
    if (length == 0) break;
    ReadBlocks(bytes, aligned(value + value_bytes), at + length, base, name, info);
    at = aligned(at + length);
  }
}

// The version resource of the PE file bytes: the resource section's type
// 16 (RT_VERSION), its first name and its first language.
VersionInfo ReadVersionInfo(const std::string& bytes) {
  VersionInfo info;
  const size_t pe = Number(bytes, 0x3C, 4);
  if (bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return info;
  const size_t sections = Number(bytes, pe + 6, 2);
  const size_t section_table = pe + 24 + Number(bytes, pe + 20, 2);
  for (size_t section = 0; section < sections; ++section) {
    const size_t header = section_table + 40 * section;
    if (bytes.compare(header, 6, std::string(".rsrc\0", 6)) != 0) continue;
    const size_t rva = Number(bytes, header + 12, 4);
    const size_t raw = Number(bytes, header + 20, 4);
    // One entry down a directory: the one with id, or the first.
    const auto entry = [&](size_t directory, int id) -> size_t {
      const size_t entries = Number(bytes, raw + directory + 12, 2) + Number(bytes, raw + directory + 14, 2);
      for (size_t i = 0; i < entries; ++i) {
        const size_t at = raw + directory + 16 + 8 * i;
        if (id < 0 || Number(bytes, at, 4) == static_cast<uint32_t>(id)) return Number(bytes, at + 4, 4) & 0x7FFFFFFF;
      }
      return SIZE_MAX;
    };
    const size_t names = entry(0, 16);
    if (names == SIZE_MAX) return info;
    const size_t languages = entry(names, -1);
    const size_t data = entry(languages, -1);
    if (languages == SIZE_MAX || data == SIZE_MAX) return info;
    const size_t start = Number(bytes, raw + data, 4) - rva + raw;
    ReadBlocks(bytes, start, start + Number(bytes, raw + data + 4, 4), start, "", &info);
  }
  return info;
}

std::vector<std::string> WindowsBuilds() {
  std::vector<std::string> builds;
  std::istringstream list(SONORIFT_WINDOWS_BUILDS);
  for (std::string build; std::getline(list, build, '|');) {
    if (!build.empty()) builds.push_back(build);
  }
  return builds;
}

TEST(VersionResourceTest, EachWindowsBuildSaysWhatItIs) {
  const std::vector<std::string> builds = WindowsBuilds();
  if (builds.empty()) GTEST_SKIP() << "SKIPPED: no Windows build was given (SONORIFT_WINDOWS_BUILDS)";
  // The copyright line the licence states.
  std::istringstream licence(ReadBytes(SONORIFT_SOURCE_DIR "/LICENSE"));
  std::string copyright;
  while (std::getline(licence, copyright) && copyright.rfind("Copyright ", 0) != 0) {
  }
  ASSERT_EQ(copyright.rfind("Copyright ", 0), 0u);
  const std::string version = SONORIFTER_VERSION;
  const uint32_t major = static_cast<uint32_t>(std::stoul(version));
  const uint32_t minor = static_cast<uint32_t>(std::stoul(version.substr(version.find('.') + 1)));
  for (const std::string& build : builds) {
    SCOPED_TRACE(build);
    const VersionInfo info = ReadVersionInfo(ReadBytes(build));
    // The strings as Windows finds them: through the translation.
    ASSERT_FALSE(info.translations.empty()) << "no translation: Windows finds none of the strings";
    std::map<std::string, std::string> texts = TextsShown(info);
    EXPECT_EQ(texts["ProductName"], "SonoRifter");
    EXPECT_EQ(texts["FileDescription"], SONORIFT_DESCRIPTION);
    EXPECT_EQ(texts["FileVersion"], version);
    EXPECT_EQ(texts["ProductVersion"], version);
    EXPECT_EQ(texts["LegalCopyright"], copyright);
    EXPECT_EQ(texts["OriginalFilename"], "Sonorift.exe");
    // The fixed file and product versions, 0.3.0.0 for version 0.3.
    EXPECT_EQ(info.version_high, major << 16 | minor);
    EXPECT_EQ(info.product_version_high, major << 16 | minor);
    EXPECT_EQ(info.product_version_low, 0u);
    EXPECT_EQ(info.version_low, 0u);
  }
}

}  // namespace
