// The names a run takes and gives: the longest a package's name may be,
// the output named after the package, and names in every code page.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/end_to_end/sonorift_test.h"

namespace {

TEST_F(SonoriftTest, NamesOfTheLongestLengthAreTaken) {
  // Names of 254 and 255 characters are extracted; one of 256 is refused,
  // and no output is made for it.
  std::filesystem::create_directory(dir.Path("d"));
  const std::string package = Filler(100) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  for (const size_t length : {size_t{254}, size_t{255}, size_t{256}}) {
    SCOPED_TRACE(length);
    const std::string stem = "d/" + std::string(length - 6, 'n');
    WriteBytes(dir.Path(stem + ".umx"), package);
    const ToolRun run = Run({stem + ".umx"});
    if (length <= 255) {
      EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, stem + ".it", 1000));
      EXPECT_EQ(run.status, 0);
      EXPECT_TRUE(FileExists(dir.Path(stem + ".it")));
    } else {
      EXPECT_EQ(run.out, Banner() + CantOpen((stem + ".umx").substr(0, 255)));
      EXPECT_EQ(run.status, 102);
      EXPECT_FALSE(FileExists(dir.Path(stem + ".it")));
    }
  }
}

TEST_F(SonoriftTest, NamesTheOutputAfterTheInput) {
  std::filesystem::create_directory(dir.Path("dir.v2"));
  std::filesystem::create_directory(dir.Path("old.umx"));
  const struct {
    std::string input;
    std::string output;
  } cases[] = {
      {"my song.umx", "my song.it"},
      {"Song.UMX", "Song.it"},
      {"x.umx.umx", "x.umx.it"},
      {"dir.v2/song", "dir.v2/song.it"},
      {"old.umx/Song.umx", "old.umx/Song.it"},
      {"old.umx\\Other.umx", "old.umx\\Other.it"},
      {dir.Path("abs.umx"), dir.Path("abs.it")},
  };
  const std::string module = FakeModule(ModuleKind::ImpulseTracker, 500);
  for (const auto& naming : cases) {
    SCOPED_TRACE(naming.input);
    // A backslash separates directories for the Windows build only; for
    // POSIX it is part of the file's name.
    const auto in_dir = [&](std::string name) {
      if (TestingWindowsTool()) std::replace(name.begin(), name.end(), '\\', '/');
      return name[0] == '/' ? name : dir.Path(name);
    };
    WriteBytes(in_dir(naming.input), module);
    const ToolRun run = Run({naming.input});
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, naming.output, 500));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(in_dir(naming.output)), module));
  }
}

TEST_F(SonoriftTest, TakesNamesByteForByte) {
  SKIP_FOR_WINDOWS_TOOL("Windows converts the names of its command line between code pages");
  const std::string module = FakeModule(ModuleKind::ImpulseTracker, 500);
  WriteBytes(dir.Path("n\xe9on \xfe\x80.umx"), module);
  const ToolRun run = Run({"n\xe9on \xfe\x80.umx"});
  EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "n\xe9on \xfe\x80.it", 500));
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("n\xe9on \xfe\x80.it")), module));
}

// A name as the tool shows it. The tests give names in UTF-8. The POSIX
// build shows the bytes it was given; the Windows build shows what its
// ANSI code page (1252 under the tests' wine) makes of them: Latin-1 as one
// byte each, Cyrillic and CJK as '?'. (Some other letters have a best fit
// in the code page, Greek mu the micro sign, which this doesn't know.)
std::string Shown(const std::string& utf8) {
  if (!TestingWindowsTool()) return utf8;
  std::string shown;
  for (size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<uint8_t>(utf8[i]);
    const size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    uint32_t code = length == 1 ? byte : byte & (0x3F >> (length - 1));
    for (size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    shown += code < 0x80 || (code >= 0xA0 && code <= 0xFF) ? static_cast<char>(code) : '?';
    i += length;
  }
  return shown;
}

TEST_F(SonoriftTest, TakesNamesOutsideTheAnsiCodePage) {
  // Packages in folders whose names no Western code page holds: each is
  // read and its module written beside it under the right name, though the
  // console of the Windows build shows the names as that code page does.
  const std::string package = Filler(3000) + FakeModule(ModuleKind::ImpulseTracker, 5000);
  const struct {
    std::string folder;
    std::string input;
    std::string output;
  } cases[] = {
      {"Папка", "Папка/Музыка.umx", "Папка/Музыка.it"},
      {"音楽", "音楽/日本の歌.umx", "音楽/日本の歌.it"},
      {"Папка", "Папка/Гимн.UMX", "Папка/Гимн.it"},
      // Latin-1 names stay as the code page shows them, byte for byte.
      {"Müsik", "Müsik/néon été.umx", "Müsik/néon été.it"},
  };
  for (const auto& naming : cases) {
    SCOPED_TRACE(naming.input);
    std::filesystem::create_directories(dir.Path(naming.folder));
    WriteBytes(dir.Path(naming.input), package);
    const ToolRun run = Run({naming.input});
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, Shown(naming.output), 5000));
    EXPECT_EQ(run.status, 0);
    ASSERT_TRUE(FileExists(dir.Path(naming.output)));
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path(naming.output)), package.substr(3000)));
  }

  // Such a name that doesn't exist, or that goes past 255 characters.
  const std::string long_name = [] {
    std::string name;
    for (int i = 0; i < 256; ++i) name += "ж";
    return name;
  }();
  for (const std::string& name : {std::string("Папка/Нет.umx"), long_name}) {
    const ToolRun run = Run({name});
    EXPECT_EQ(run.out, Banner() + CantOpen(Shown(name).substr(0, 255)));
    EXPECT_EQ(run.status, 102);
  }

  // The output would be the package itself, reached by such a name.
  WriteBytes(dir.Path("Папка/Песня.it"), package);
  const Stamp before = StampOf(dir.Path("Папка/Песня.it"));
  const ToolRun run = Run({"Папка/Песня.it"});
  EXPECT_EQ(run.out, UpToWriteTo(ModuleKind::ImpulseTracker, Shown("Папка/Песня.it")) + "\r\n" +
                         Marker + " Output would overwrite the input: nothing written.\r\n");
  EXPECT_EQ(run.status, 103);
  ExpectUntouched(before, dir.Path("Папка/Песня.it"));
}

// A UTF-8 text in Windows' Japanese code page, 932.
std::string InCodePage932(const std::string& utf8) {
  const iconv_t convert = iconv_open("CP932", "UTF-8");
  if (convert == reinterpret_cast<iconv_t>(-1)) return "";
  std::string in = utf8;
  std::string out(in.size() * 2, '\0');
  char* in_bytes = in.data();
  size_t in_left = in.size();
  char* out_bytes = out.data();
  size_t out_left = out.size();
  const size_t converted = iconv(convert, &in_bytes, &in_left, &out_bytes, &out_left);
  iconv_close(convert);
  if (converted == static_cast<size_t>(-1)) return "";
  out.resize(out.size() - out_left);
  return out;
}

TEST_F(SonoriftTest, CountsNamesInUtf16UnitsUnderADoubleByteCodePage) {
  // In Japanese, each of these characters takes two bytes of the ANSI code
  // page and one UTF-16 unit: a name of 255 characters is taken though the
  // console shows it in more than 255 bytes; one of 256 is not.
  if (!TestingWindowsTool()) {
    GTEST_SKIP() << "SKIPPED: the rule of the Windows build; the POSIX build counts the bytes it "
                    "opens by (NamesOfTheLongestLengthAreTaken)";
  }
  if (!Shell("locale -a | grep -qix 'ja_JP.utf8'")) {
    GTEST_SKIP() << "SKIPPED: the ja_JP.UTF-8 locale, which gives wine code page 932, is not compiled "
                    "(localedef -i ja_JP -f UTF-8 ja_JP.UTF-8)";
  }
  const auto repeated = [](const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
  };
  // Folders of 80 characters: a file name holds at most 255 bytes here,
  // and each of these is three in UTF-8.
  const std::string folder = repeated("音", 80) + "/" + repeated("楽", 80) + "/" + repeated("音", 80) + "/";
  std::filesystem::create_directories(dir.Path(folder));
  const std::string package = Filler(3000) + FakeModule(ModuleKind::ImpulseTracker, 5000);
  RunOptions options;
  options.environment = {"SONORIFT_WINE_LOCALE=ja_JP.UTF-8"};
  // 243 characters of folders, 8 of name and 4 of extension: 255.
  const std::string input = folder + repeated("歌", 8) + ".umx";
  const std::string output = folder + repeated("歌", 8) + ".it";
  WriteBytes(dir.Path(input), package);
  const ToolRun run = Run({input}, options);
  ASSERT_GT(InCodePage932(output).size(), 255u);
  EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, InCodePage932(output), 5000));
  EXPECT_EQ(run.status, 0);
  ASSERT_TRUE(FileExists(dir.Path(output)));
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path(output)), package.substr(3000)));

  const std::string too_long = folder + repeated("歌", 9) + ".umx";
  WriteBytes(dir.Path(too_long), package);
  const ToolRun refused = Run({too_long}, options);
  EXPECT_EQ(refused.out, Banner() + CantOpen(InCodePage932(too_long).substr(0, 255)));
  EXPECT_EQ(refused.status, 102);
  EXPECT_FALSE(FileExists(dir.Path(folder + repeated("歌", 9) + ".it")));
}

}  // namespace
