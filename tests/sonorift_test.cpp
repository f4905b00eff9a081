// The tool as a user runs it: the exact console bytes, the exit status and
// the files left behind.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "extract/formats/mp3.h"
#include "extract/scan/scan.h"
#include "tests/test_files.h"
#include "tests/tool_checks.h"
#include "tests/tool_run.h"

namespace {

class SonoriftTest : public ToolTest {
 protected:
  // Runs the tool on a package whose output name leads to an older file,
  // which the fault library reports with the package's inode number plus
  // `added` (and on the package's device, where same_device is set); that
  // file is not the package, and the module must be written over it.
  void ExpectWrittenOverAFileNumbered(uint64_t added, bool same_device) {
    const std::string package = Filler(5000) + FakeModule(ModuleKind::ImpulseTracker, 1000);
    WriteBytes(dir.Path("pkg.umx"), package);
    WriteBytes(dir.Path("pkg.it"), "an older extraction");
    struct stat package_status;
    struct stat output_status;
    ASSERT_EQ(stat(dir.Path("pkg.umx").c_str(), &package_status), 0);
    ASSERT_EQ(stat(dir.Path("pkg.it").c_str(), &output_status), 0);
    std::vector<std::string> faults = {"FAULT_ALIAS_INODE=" + std::to_string(output_status.st_ino) + " " +
                                       std::to_string(package_status.st_ino + added)};
    if (same_device) faults.push_back("FAULT_ALIAS_SAME_DEVICE=1");
    const ToolRun run = RunWithFaults({"pkg.umx"}, faults);
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", 1000));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), package.substr(5000)));
  }
};

TEST_F(SonoriftTest, BannerCarriesTheProjectsVersion) {
  const ToolRun run = Run({});
  EXPECT_EQ(run.out.substr(0, run.out.find("\r\n")),
            " SonoRifter v" SONORIFTER_VERSION " - by the SonoRifter developers");
}

TEST_F(SonoriftTest, RejectsAMissingEmptyOrSurplusArgument) {
  WriteBytes(dir.Path("pkg.umx"), FakeModule(ModuleKind::ImpulseTracker, 100));
  std::vector<std::vector<std::string>> argument_lists = {{}, {""}, {"pkg.umx", "pkg.umx"}};
  if (!TestingWindowsTool()) {
    // A Windows command line can't carry an empty argument: "" is no word.
    argument_lists.push_back({"pkg.umx", ""});
    argument_lists.push_back({"", "pkg.umx"});
  }
  for (const auto& arguments : argument_lists) {
    SCOPED_TRACE(arguments.size());
    const ToolRun run = Run(arguments);
    EXPECT_EQ(run.out, Banner() + Usage);
    EXPECT_EQ(run.status, 101);
  }
  EXPECT_FALSE(FileExists(dir.Path("pkg.it")));
}

TEST_F(SonoriftTest, SaysWhichInputCantBeOpened) {
  std::filesystem::create_directory(dir.Path("folder.umx"));
  WriteBytes(dir.Path("plain"), "IMPM");
  symlink("loop", dir.Path("loop").c_str());
  for (const std::string& name : std::vector<std::string>{"missing.umx", "folder.umx",
                                                         "plain/inside.umx", "loop",
                                                         dir.Path("missing dir/x.umx")}) {
    SCOPED_TRACE(name);
    const ToolRun run = Run({name});
    EXPECT_EQ(run.out, Banner() + CantOpen(name));
    EXPECT_EQ(run.status, 102);
  }
}

TEST_F(SonoriftTest, NeverOpensAnOverLongArgumentCutShort) {
  // The cut name names a real package, which must not be taken for the
  // argument.
  const std::string cut(255, 'a');
  WriteBytes(dir.Path(cut), FakeModule(ModuleKind::ImpulseTracker, 100));
  const std::string argument = cut + std::string(45, 'b');
  const ToolRun run = TestingWindowsTool() ? Run({argument}) : RunWithFaults({argument}, {});
  EXPECT_EQ(run.out, Banner() + CantOpen(cut));
  EXPECT_EQ(run.status, 102);
  for (const std::string& line : TraceLines(trace_path())) {
    EXPECT_NE(line.substr(0, 5), "open ") << line;
  }
}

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

TEST_F(SonoriftTest, EndsWithOkWhenThereIsNoModule) {
  for (const std::string& bytes : std::vector<std::string>{
           "", "I", "IMP", Filler(300000), "x" + std::string("SCRM") + Filler(30)}) {
    SCOPED_TRACE(bytes.size());
    WriteBytes(dir.Path("pkg.umx"), bytes);
    const ToolRun run = Run({"pkg.umx"});
    EXPECT_EQ(run.out, Banner() + " Ok\r\n");
    EXPECT_EQ(run.status, 0);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(SonoriftTest, ExtractsEachKindWithThePackageDataAfterIt) {
  for (ModuleKind kind : AllModuleKinds) {
    const std::string package = Filler(70000, 3) + FakeModule(kind, 4000) + Filler(500, 4);
    const std::string output = std::string("pkg") + Extension(kind);
    SCOPED_TRACE(output);
    WriteBytes(dir.Path("pkg.umx"), package);
    const ToolRun run = Run({"pkg.umx"});
    EXPECT_EQ(run.out, Extracted(kind, output, 4500));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path(output)), package.substr(70000)));
  }
}

TEST_F(SonoriftTest, FindsTagsAtTheEdgesOfBlocksNearTheEndOfARead) {
  // Tags at the first and last lanes of the 64-byte blocks the vector
  // kernels look at, where the first read stops testing (some hundred bytes
  // before its end) and at its end: the build for each processor finds
  // each where it stands.
  const size_t read_end = ScanBufferSize;
  for (const ModuleKind kind : {ModuleKind::ImpulseTracker, ModuleKind::ProTracker}) {
    const std::string module = FakeModule(kind, FakeModuleSize(kind) + 100);
    const size_t tag_at = kind == ModuleKind::ProTracker ? 1080 : 0;
    for (const size_t block : {read_end - 576, read_end - 512, read_end - 64, read_end}) {
      for (const size_t lane : {size_t{0}, size_t{1}, size_t{62}, size_t{63}}) {
        const size_t start = block + lane - tag_at;
        SCOPED_TRACE(std::string(Extension(kind)) + " tag at " + std::to_string(block + lane));
        WriteBytes(dir.Path("pkg.umx"), Filler(start) + module + Filler(1000));
        const ToolRun run = Run({"pkg.umx"});
        EXPECT_EQ(run.out, Extracted(kind, std::string("pkg") + Extension(kind), module.size() + 1000));
        EXPECT_EQ(run.status, 0);
      }
    }
  }
}

TEST_F(SonoriftTest, ShowsADotPerChunkAndOneForTheEnd) {
  for (size_t size : {size_t{4}, size_t{65535}, size_t{65536}, size_t{131070}, size_t{131071}}) {
    SCOPED_TRACE(size);
    const std::string package = FakeModule(ModuleKind::ImpulseTracker, size);
    WriteBytes(dir.Path("pkg.umx"), package);
    const ToolRun run = Run({"pkg.umx"});
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", size));
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), package));
  }
}

TEST_F(SonoriftTest, SkipsToTheModuleInChunksOfReads) {
  SKIP_FOR_WINDOWS_TOOL("the reads are traced by the fault library");
  // The reads of the copy's own handle on the package: the skip, then the
  // module's 100 bytes, then the final empty read.
  const struct {
    size_t start;
    std::vector<std::string> reads;
  } cases[] = {
      {65535, {"65535 65535", "65535 100", "65535 0"}},
      {65536, {"65535 65535", "1 1", "65535 100", "65535 0"}},
      {131071, {"65535 65535", "65535 65535", "1 1", "65535 100", "65535 0"}},
  };
  for (const auto& skip : cases) {
    SCOPED_TRACE(skip.start);
    unlink(trace_path().c_str());
    const std::string package = Filler(skip.start) + FakeModule(ModuleKind::ImpulseTracker, 100);
    WriteBytes(dir.Path("pkg.umx"), package);
    const ToolRun run = RunWithFaults({"pkg.umx"}, {});
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", 100));
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), package.substr(skip.start)));

    std::vector<std::string> opens_of_package;
    std::vector<std::string> copy_reads;
    for (const std::string& line : TraceLines(trace_path())) {
      const std::vector<std::string> words = Words(line);
      if (words[0] == "open" && words[1] == "pkg.umx") opens_of_package.push_back(words[3]);
      if (words[0] == "read" && opens_of_package.size() == 2 && words[1] == opens_of_package[1]) {
        copy_reads.push_back(words[2] + " " + words[3]);
      }
    }
    ASSERT_EQ(opens_of_package.size(), 2u);
    EXPECT_EQ(copy_reads, skip.reads);
  }
}

TEST_F(SonoriftTest, CopesWithReadsThatComeBackShort) {
  SKIP_FOR_WINDOWS_TOOL("short reads come from the fault library");
  // Some file systems hand out less than asked; the scan, the skip and the
  // copy must still see every byte.
  const std::string package =
      Filler(200000) + FakeModule(ModuleKind::ScreamTracker3, 70000) + Filler(999);
  WriteBytes(dir.Path("pkg.umx"), package);
  const ToolRun run = RunWithFaults({"pkg.umx"}, {"FAULT_SHORT_READ=997"});
  const std::string start = UpToWriteTo(ModuleKind::ScreamTracker3, "pkg.s3m");
  EXPECT_EQ(run.out.substr(0, start.size()), start);
  EXPECT_EQ(run.out.substr(run.out.size() - 6), ". Ok\r\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.s3m")), package.substr(200000)));
}

TEST_F(SonoriftTest, ReplacesAnExistingOutputWholly) {
  const std::string package = Filler(100) + FakeModule(ModuleKind::FastTracker, 1000);
  WriteBytes(dir.Path("pkg.umx"), package);
  WriteBytes(dir.Path("pkg.xm"), Filler(200000, 9));
  const ToolRun run = Run({"pkg.umx"});
  EXPECT_EQ(run.out, Extracted(ModuleKind::FastTracker, "pkg.xm", 1000));
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.xm")), package.substr(100)));
}

TEST_F(SonoriftTest, CreatesTheOutputWithTheModesTheUmaskLeaves) {
  SKIP_FOR_WINDOWS_TOOL("file modes and the umask are POSIX ones");
  // As cp and a shell's redirection do: 0666 less the umask, so that a
  // group that shares a folder can write what the tool writes there.
  const std::string package = Filler(100) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  WriteBytes(dir.Path("pkg.umx"), package);
  for (const auto& [umask, mode] : {std::pair{"002", 0664}, {"000", 0666}, {"022", 0644}}) {
    SCOPED_TRACE(std::string("umask ") + umask);
    unlink(dir.Path("pkg.it").c_str());
    RunOptions options;
    options.wrapper = {"sh", "-c", std::string("umask ") + umask + " && exec \"$@\"", "sh"};
    const ToolRun run = Run({"pkg.umx"}, options);
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", 1000));
    struct stat status;
    ASSERT_EQ(stat(dir.Path("pkg.it").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, static_cast<mode_t>(mode));
  }
}

TEST_F(SonoriftTest, WritesThroughALinkInTheOutputsPlace) {
  // The file the link points to gets the module; the link stays a link.
  const std::string package = Filler(100) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  WriteBytes(dir.Path("pkg.umx"), package);
  WriteBytes(dir.Path("elsewhere.bin"), Filler(5000, 7));
  std::filesystem::create_symlink("elsewhere.bin", dir.Path("pkg.it"));
  const ToolRun run = Run({"pkg.umx"});
  EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", 1000));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("pkg.it")));
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("elsewhere.bin")), package.substr(100)));
}

TEST_F(SonoriftTest, WritesNothingInAFolderThatCantBeWritten) {
  // The package in a folder mounted read-only: the output can't be created
  // next to it, and the run says so (on Windows too: wine makes the mount's
  // refusal Windows' own).
  const std::string folder = dir.Path("read-only");
  std::filesystem::create_directory(folder);
  WriteBytes(folder + "/pkg.umx", Filler(100) + FakeModule(ModuleKind::ImpulseTracker, 1000));
  if (!Shell("mount --bind -o ro '" + folder + "' '" + folder + "'")) {
    GTEST_SKIP() << "SKIPPED: a folder can't be mounted read-only here (it takes root)";
  }
  const ToolRun run = Run({"read-only/pkg.umx"});
  const bool output_created = FileExists(folder + "/pkg.it");
  Shell("umount '" + folder + "'");
  ExpectReportAtEnd(run.out, UpToWriteTo(ModuleKind::ImpulseTracker, "read-only/pkg.it"), "copy.cpp",
                    "File access denied\\.");
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(output_created);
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

TEST_F(SonoriftTest, ReportsADirectoryInTheOutputsPlace) {
  const std::string package = Filler(100) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  WriteBytes(dir.Path("pkg.umx"), package);
  std::filesystem::create_directory(dir.Path("pkg.it"));
  const Stamp before = StampOf(dir.Path("pkg.umx"));
  const ToolRun run = Run({"pkg.umx"});
  ExpectReportAtEnd(run.out, UpToWriteTo(ModuleKind::ImpulseTracker, "pkg.it"), "copy.cpp",
                    "File access denied\\.");
  EXPECT_EQ(run.status, 1);
  ExpectUntouched(before, dir.Path("pkg.umx"));
}

TEST_F(SonoriftTest, ReportsACopyThatCantOpenItsFiles) {
  SKIP_FOR_WINDOWS_TOOL("the failed opens come from the fault library");
  // The opens are, in order: the package for the scan, the package again
  // for the copy, the output. When the package can't be opened again, no
  // output is created.
  const struct {
    int open_number;
    int error;
    const char* text;
  } cases[] = {
      {2, EACCES, "File access denied\\."},
      {2, EMFILE, "Too many open files\\."},
      {3, ENOENT, "File not found\\."},
      {3, EROFS, "File access denied\\."},
  };
  const std::string package = Filler(100) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  WriteBytes(dir.Path("pkg.umx"), package);
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.open_number);
    const ToolRun run = RunWithFaults(
        {"pkg.umx"}, {"FAULT_CALL=open", "FAULT_NTH=" + std::to_string(failure.open_number),
                      "FAULT_ERRNO=" + std::to_string(failure.error)});
    ExpectReportAtEnd(run.out, UpToWriteTo(ModuleKind::ImpulseTracker, "pkg.it"), "copy.cpp",
                      failure.text);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(FileExists(dir.Path("pkg.it")));
  }
}

TEST_F(SonoriftTest, LeavesABareModuleAlone) {
  // Its output name is its own name, and it already is the module.
  const std::string module = FakeModule(ModuleKind::ImpulseTracker, 100000);
  WriteBytes(dir.Path("song.it"), module);
  const Stamp before = StampOf(dir.Path("song.it"));
  const ToolRun run = Run({"song.it"});
  EXPECT_EQ(run.out, UpToWriteTo(ModuleKind::ImpulseTracker, "song.it") + " Ok\r\n");
  EXPECT_EQ(run.status, 0);
  ExpectUntouched(before, dir.Path("song.it"));
}

TEST_F(SonoriftTest, RefusesToOverwriteThePackageWithItsModule) {
  // The output would be the package itself, under its own name or through
  // a link: copying would destroy the package.
  const std::string package = Filler(5000) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  const std::string refused = Marker + " Output would overwrite the input: nothing written.\r\n";
  const struct {
    const char* input;
    const char* output;
    bool hard_link;
    bool symbolic_link;
  } cases[] = {
      {"junk.it", "junk.it", false, false},
      {"pkg.umx", "pkg.it", true, false},
      {"other.umx", "other.it", false, true},
  };
  for (const auto& overwrite : cases) {
    SCOPED_TRACE(overwrite.input);
    WriteBytes(dir.Path(overwrite.input), package);
    if (overwrite.hard_link) link(dir.Path(overwrite.input).c_str(), dir.Path(overwrite.output).c_str());
    if (overwrite.symbolic_link) symlink(overwrite.input, dir.Path(overwrite.output).c_str());
    const Stamp before = StampOf(dir.Path(overwrite.input));
    const ToolRun run = Run({overwrite.input});
    EXPECT_EQ(run.out, UpToWriteTo(ModuleKind::ImpulseTracker, overwrite.output) + "\r\n" + refused);
    EXPECT_EQ(run.status, 103);
    ExpectUntouched(before, dir.Path(overwrite.input));
  }
}

TEST_F(SonoriftTest, CopiesWhatIsLeftOfAPackageCutBeforeTheCopy) {
  SKIP_FOR_WINDOWS_TOOL("the package is cut by the fault library");
  // Another program cuts the package after the scan, before the copy
  // opens it again: the copy writes what is left of the module (nothing,
  // when the package now ends before it) and the run ends as any other.
  const size_t start = 70000;
  const std::string package = Filler(start) + FakeModule(ModuleKind::ImpulseTracker, 100000);
  const struct {
    size_t cut_to;
    size_t left;
  } cases[] = {{0, 0}, {1000, 0}, {start - 1, 0}, {start + 500, 500}};
  for (const auto& cut : cases) {
    SCOPED_TRACE("cut to " + std::to_string(cut.cut_to));
    WriteBytes(dir.Path("pkg.umx"), package);
    RunOptions options;
    options.preload_faults = true;
    options.timeout_seconds = 10;
    options.environment = {"FAULT_CUT_AT_OPEN=2", "FAULT_CUT_TO=" + std::to_string(cut.cut_to)};
    const ToolRun run = Run({"pkg.umx"}, options);
    EXPECT_FALSE(run.timed_out) << "the tool never ended, and was killed after 10 s";
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", cut.left));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), package.substr(start, cut.left)));
  }
}

TEST_F(SonoriftTest, ReportsAWriteThatStoresNothing) {
  SKIP_FOR_WINDOWS_TOOL("the writes that store nothing come from the fault library");
  // A write that neither fails nor stores a byte would be tried again for
  // ever; it ends the run, within a few seconds, with the report instead:
  // of the output's writes, and of the console's (the found line, which
  // would store nothing if tried again, after the banner's two lines and
  // the marker), where the console takes the report.
  WriteBytes(dir.Path("pkg.umx"), Filler(100) + FakeModule(ModuleKind::ImpulseTracker, 1000));
  const struct {
    const char* fault;
    std::string before_report;
    const char* file;
  } cases[] = {
      {"FAULT_ZERO_WRITES=1", UpToWriteTo(ModuleKind::ImpulseTracker, "pkg.it"), "copy.cpp"},
      {"FAULT_ZERO_CONSOLE_WRITE=4", Banner() + Marker, "main.cpp"},
  };
  for (const auto& [fault, before_report, file] : cases) {
    SCOPED_TRACE(fault);
    RunOptions options;
    options.preload_faults = true;
    options.timeout_seconds = 5;
    options.environment = {fault};
    const ToolRun run = Run({"pkg.umx"}, options);
    EXPECT_FALSE(run.timed_out) << "the tool never ended, and was killed after 5 s";
    ExpectReportAtEnd(run.out, before_report, file, "I/O error 5\\.");
    EXPECT_EQ(run.status, 1);
  }
}

TEST_F(SonoriftTest, WritesTheConsoleWholeThroughShortWrites) {
  SKIP_FOR_WINDOWS_TOOL("short console writes come from the fault library");
  // Standard output taking a few bytes a write: the console gets the same
  // bytes as from undisturbed writes, a usage line, an extraction with its
  // dots and a failure report alike.
  WriteBytes(dir.Path("pkg.umx"), Filler(100) + FakeModule(ModuleKind::ImpulseTracker, 200000));
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> faults;
  } cases[] = {
      {{}, {}},
      {{"pkg.umx"}, {}},
      {{"pkg.umx"}, {"FAULT_CALL=read", "FAULT_NTH=1"}},
  };
  for (const auto& console : cases) {
    SCOPED_TRACE(console.arguments.size() + console.faults.size());
    const ToolRun whole = RunWithFaults(console.arguments, console.faults);
    unlink(trace_path().c_str());
    std::vector<std::string> faults = console.faults;
    faults.push_back("FAULT_SHORT_CONSOLE_WRITE=3");
    const ToolRun short_writes = RunWithFaults(console.arguments, faults);
    EXPECT_EQ(short_writes.out, whole.out);
    EXPECT_EQ(short_writes.status, whole.status);
    int cut_writes = 0;
    for (const std::string& line : TraceLines(trace_path())) {
      const std::vector<std::string> words = Words(line);
      if (words[0] == "write" && words[1] == "1" && words[2] != words[3]) ++cut_writes;
    }
    EXPECT_GT(cut_writes, 0) << "no console write came back short";
  }
}

TEST_F(SonoriftTest, WritesAnOutputOnAnotherDeviceThatSharesThePackagesInodeNumber) {
  SKIP_FOR_WINDOWS_TOOL("the device and inode numbers come from the fault library");
  // The output's name leads to a file of another file system whose inode
  // number happens to be the package's: it is not the package, and it is
  // written. (The same device and inode is the package itself, which
  // RefusesToOverwriteThePackageWithItsModule tries.)
  ExpectWrittenOverAFileNumbered(0, false);
}

TEST_F(SonoriftTest, WritesAnOutputWhoseFileNumberDiffersFromThePackagesAbove32Bits) {
  // The output is another file of the same file system, whose number is
  // the package's plus 2^32: a volume of that many files numbers them so.
  // It is not the package, and it is written. Under wine the fault
  // library stands between wine and Linux, and wine gives the Windows
  // program the number it reads: 2^32 is its index's high half.
  ExpectWrittenOverAFileNumbered(uint64_t{1} << 32, true);
}

TEST_F(SonoriftTest, WaitsForAKeyOnlyInAConsoleWindowOfItsOwnOnWindows) {
  // A terminal of the run's own stands for the console window that
  // Explorer opens for a package dropped on Sonorift.exe. There, on
  // Windows, the run's lines stay until a key is pressed, whatever the
  // outcome; the status is the run's. A POSIX run ends by itself, as it
  // does everywhere else: a terminal outlives it.
  const std::string prompt = "Press any key to close this window.";
  const std::string package = Filler(300) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  WriteBytes(dir.Path("pkg.umx"), package);
  const std::string found = " Found Impulse Tracker Module.\n Write to \"pkg.it\" .. Ok\n";
  const struct {
    std::vector<std::string> arguments;
    std::string lines;
    int status;
  } runs[] = {
      {{"pkg.umx"}, found, 0},
      {{"missing.umx"}, " Can't open missing.umx !\n", 102},
      {{}, " USAGE: Sonorift[.exe] <file.umx>\n", 101},
  };
  const std::string banner = " SonoRifter v" SONORIFTER_VERSION " - by the SonoRifter developers\n"
                             "Convert Unreal Tournament UMX files to Trackers Modules.\n";
  for (const auto& [arguments, lines, status] : runs) {
    SCOPED_TRACE(arguments.empty() ? "no argument" : arguments[0]);
    std::remove(dir.Path("pkg.it").c_str());
    const TerminalRun run = RunInTerminal(arguments, dir.path, TestingWindowsTool() ? prompt : "");
    EXPECT_FALSE(run.run.timed_out);
    EXPECT_EQ(run.run.status, status);
    // Without the marker, whichever way the terminal's locale has it shown
    // (ShowsTheMarkerAsUtf8OnAUtf8Terminal holds that).
    std::string shown = run.run.out;
    for (size_t marker; (marker = shown.find("\xE2\x96\xA0")) != std::string::npos;) shown.erase(marker, 3);
    for (size_t marker; (marker = shown.find('\xFE')) != std::string::npos;) shown.erase(marker, 1);
    if (TestingWindowsTool()) {
      EXPECT_TRUE(run.showed_text);
      EXPECT_TRUE(run.waited) << "the run ended before a key was pressed";
      // The prompt, after every line of the run, on a line of its own;
      // then the key, as the terminal echoes it, or nothing.
      EXPECT_EQ(shown.substr(0, banner.size() + lines.size() + prompt.size()), banner + lines + prompt) << shown;
    } else {
      EXPECT_EQ(shown, banner + lines);
    }
    if (status == 0) {
      EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), package.substr(300)));
    }
  }

  // A failure report, whose last line has no line end: the prompt comes on
  // a line of its own after it.
  std::remove(dir.Path("pkg.it").c_str());
  ASSERT_EQ(mkdir(dir.Path("pkg.it").c_str(), 0755), 0);
  const TerminalRun failed = RunInTerminal({"pkg.umx"}, dir.path, TestingWindowsTool() ? prompt : "");
  EXPECT_EQ(failed.run.status, 1);
  const std::string report_end = "File access denied.";
  const size_t end = failed.run.out.find(report_end);
  ASSERT_NE(end, std::string::npos) << failed.run.out;
  EXPECT_EQ(failed.run.out.substr(end + report_end.size(), 1 + (TestingWindowsTool() ? prompt.size() : 0)),
            TestingWindowsTool() ? "\n" + prompt : "");
  EXPECT_EQ(failed.waited, TestingWindowsTool());
}

TEST_F(SonoriftTest, CompletesTheOutputThroughShortWrites) {
  SKIP_FOR_WINDOWS_TOOL("short writes come from the fault library");
  const std::string package = Filler(300) + FakeModule(ModuleKind::ScreamTracker3, 200000);
  WriteBytes(dir.Path("pkg.umx"), package);
  const ToolRun run = RunWithFaults({"pkg.umx"}, {"FAULT_SHORT_WRITE=1000"});
  EXPECT_EQ(run.out, Extracted(ModuleKind::ScreamTracker3, "pkg.s3m", 200000));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.s3m")), package.substr(300)));
  int short_writes = 0;
  for (const std::string& line : TraceLines(trace_path())) {
    const std::vector<std::string> words = Words(line);
    if (words[0] == "write" && words[1] != "1" && words[3] == "1000" && words[2] != "1000") {
      ++short_writes;
    }
  }
  EXPECT_GT(short_writes, 0);
}

TEST_F(SonoriftTest, ReportsAFullDiskAndKeepsWhatWasWritten) {
  SKIP_FOR_WINDOWS_TOOL("the failed write comes from the fault library");
  const std::string package = Filler(100) + FakeModule(ModuleKind::ImpulseTracker, 200000);
  WriteBytes(dir.Path("pkg.umx"), package);
  // Find the output's second write in a clean run, then fail it.
  RunWithFaults({"pkg.umx"}, {});
  int write_number = 0;
  int fail_at = 0;
  for (const std::string& line : TraceLines(trace_path())) {
    const std::vector<std::string> words = Words(line);
    if (words[0] != "write") continue;
    ++write_number;
    if (words[1] != "1" && ++fail_at == 2) break;
  }
  unlink(trace_path().c_str());
  const ToolRun run = RunWithFaults(
      {"pkg.umx"}, {"FAULT_CALL=write", "FAULT_NTH=" + std::to_string(write_number),
                    "FAULT_ERRNO=" + std::to_string(ENOSPC)});
  ExpectReportAtEnd(run.out, UpToWriteTo(ModuleKind::ImpulseTracker, "pkg.it") + ".",
                    "copy.cpp", "I/O error 28\\.");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), package.substr(100, 65535)));
}

TEST_F(SonoriftTest, ReportsARealFullDiskWithThePlatformsNumberForIt) {
  // A file system of 256 KiB that holds a package of 200 KB, whose module
  // needs 190 KB more: the copy fills the disk, reports it with the
  // platform's own number (28 on Linux, 112 on Windows) and keeps what it
  // wrote.
  const std::string small = dir.Path("small");
  std::filesystem::create_directory(small);
  if (!Shell("mount -t tmpfs -o size=256k tmpfs '" + small + "'")) {
    GTEST_SKIP() << "SKIPPED: a small file system can't be mounted here (it takes root)";
  }
  const struct Unmount {
    std::string path;
    ~Unmount() { Shell("umount '" + path + "'"); }
  } unmount{small};
  const std::string package = Filler(10000) + FakeModule(ModuleKind::ImpulseTracker, 190000);
  WriteBytes(small + "/pkg.umx", package);
  RunOptions options;
  options.directory = small;
  const ToolRun run = Run({"pkg.umx"}, options);
  const std::string written = ReadBytes(small + "/pkg.it");
  EXPECT_GT(written.size(), 0u);
  EXPECT_LT(written.size(), package.size() - 10000);
  EXPECT_TRUE(SameBytes(written, package.substr(10000, written.size())));
  // A dot for each chunk written whole before the one the disk turned down.
  const std::string dots(written.size() / CopyChunkSize, '.');
  ExpectReportAtEnd(run.out, UpToWriteTo(ModuleKind::ImpulseTracker, "pkg.it") + dots, "copy.cpp",
                    std::string("I/O error ") + (TestingWindowsTool() ? "112" : "28") + "\\.");
  EXPECT_EQ(run.status, 1);
}

TEST_F(SonoriftTest, ReportsABufferThatCantBeHadAndTouchesNoOutput) {
  SKIP_FOR_WINDOWS_TOOL("the failed allocation comes from the fault library");
  SKIP_FOR_SANITIZED_TOOL("the sanitizer's allocator takes the allocation first");
  // A package whose MP3 tag ends past the scan's first read, so that the
  // check fetches the audio after it through a buffer of its own.
  const std::string far_mp3 =
      std::string("ID3\x03\0\0\0\x20\0\0", 10) + Filler(0x80000) + MpegFrames(FramesThatProveAudio);
  WriteBytes(dir.Path("it.umx"), FakeModule(ModuleKind::ImpulseTracker, 1000));
  WriteBytes(dir.Path("mp3.umx"), far_mp3 + Filler(100));
  const struct {
    const char* package;
    std::string size;
    std::string before_report;
    const char* file;
    const char* output;
  } cases[] = {
      // The scan's read buffer: two pages around its reads.
      {"it.umx", "FAULT_SIZE=" + std::to_string(ScanBufferSize + 2 * 4096), Banner(), "scan", "it.it"},
      {"mp3.umx", "FAULT_SIZE=65536", Banner(), "scan", "mp3.mp3"},
      {"it.umx", "FAULT_SIZE=65535", UpToWriteTo(ModuleKind::ImpulseTracker, "it.it"), "copy", "it.it"},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(std::string(failure.package) + " " + failure.size);
    for (const bool output_exists : {false, true}) {
      const std::string output = dir.Path(failure.output);
      unlink(output.c_str());
      if (output_exists) WriteBytes(output, "a file the user keeps");
      const Stamp before = output_exists ? StampOf(output) : Stamp{};
      const ToolRun run =
          RunWithFaults({failure.package}, {"FAULT_CALL=malloc", failure.size, "FAULT_NTH=1"});
      const std::string& prefix = failure.before_report;
      ASSERT_EQ(run.out.substr(0, prefix.size()), prefix) << run.out;
      EXPECT_TRUE(std::regex_match(
          run.out.substr(prefix.size()),
          std::regex("Exception EOutOfMemory in module Sonorift at [0-9A-F]{8}\\.\r\n"
                     "File: " + std::string(failure.file) + "\\.cpp Line#: [0-9]+\r\nOut of memory\\.")))
          << run.out;
      EXPECT_EQ(run.status, 1);
      // An output that was there is left as it was; none is made.
      if (output_exists) {
        ExpectUntouched(before, output);
      } else {
        EXPECT_FALSE(FileExists(output));
      }
    }
  }
}

TEST_F(SonoriftTest, ReportsAFailedReadTheSameWayEveryRun) {
  SKIP_FOR_WINDOWS_TOOL("the failed read comes from the fault library");
  WriteBytes(dir.Path("pkg.umx"), Filler(1000));
  const struct {
    int error;
    const char* text;
  } cases[] = {
      {EIO, "I/O error 5\\."},
      {ENOSPC, "I/O error 28\\."},
      {EACCES, "File access denied\\."},
  };
  std::vector<std::string> locations;
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.error);
    const ToolRun run = RunWithFaults(
        {"pkg.umx"},
        {"FAULT_CALL=read", "FAULT_NTH=1", "FAULT_ERRNO=" + std::to_string(failure.error)});
    locations.push_back(ExpectReportAtEnd(run.out, Banner(), "scan.cpp", failure.text));
    EXPECT_EQ(run.status, 1);
  }
  EXPECT_EQ(locations[0], locations[1]);
  EXPECT_EQ(locations[0], locations[2]);
}

TEST_F(SonoriftTest, ReportsAFailedCloseOfThePackage) {
  SKIP_FOR_WINDOWS_TOOL("the failed close comes from the fault library");
  WriteBytes(dir.Path("pkg.umx"), Filler(1000));
  const ToolRun run = RunWithFaults({"pkg.umx"}, {"FAULT_CALL=close", "FAULT_NTH=1"});
  ExpectReportAtEnd(run.out, Banner(), "main.cpp", "I/O error 5\\.");
  EXPECT_EQ(run.status, 1);
}

TEST_F(SonoriftTest, TakesAPackageThatCantBeOpenedForCantOpen) {
  SKIP_FOR_WINDOWS_TOOL("the failed open comes from the fault library");
  WriteBytes(dir.Path("pkg.umx"), FakeModule(ModuleKind::ImpulseTracker, 100));
  const ToolRun run = RunWithFaults(
      {"pkg.umx"}, {"FAULT_CALL=open", "FAULT_NTH=1", "FAULT_ERRNO=" + std::to_string(EACCES)});
  EXPECT_EQ(run.out, Banner() + CantOpen("pkg.umx"));
  EXPECT_EQ(run.status, 102);
}

TEST_F(SonoriftTest, NeverHangsOnAFifoOrAnEndlessDevice) {
  SKIP_FOR_WINDOWS_TOOL("FIFOs and /dev/zero are POSIX files");
  ASSERT_EQ(mkfifo(dir.Path("pipe.umx").c_str(), 0644), 0);
  RunOptions options;
  options.timeout_seconds = 10;
  const ToolRun fifo = Run({"pipe.umx"}, options);
  EXPECT_FALSE(fifo.timed_out);
  ExpectReportAtEnd(fifo.out, Banner(), "scan.cpp", "I/O error 29\\.");
  EXPECT_EQ(fifo.status, 1);

  const ToolRun zero = Run({"/dev/zero"}, options);
  EXPECT_FALSE(zero.timed_out);
  EXPECT_EQ(zero.out, Banner() + " Ok\r\n");
  EXPECT_EQ(zero.status, 0);

  // A FIFO without a reader in the output's place: the open fails at once
  // (no such device), and the package is left as it was.
  WriteBytes(dir.Path("pkg.umx"), Filler(100) + FakeModule(ModuleKind::ImpulseTracker, 1000));
  ASSERT_EQ(mkfifo(dir.Path("pkg.it").c_str(), 0644), 0);
  const Stamp before = StampOf(dir.Path("pkg.umx"));
  const ToolRun to_fifo = Run({"pkg.umx"}, options);
  EXPECT_FALSE(to_fifo.timed_out) << "the tool hung, and was killed after 10 s";
  ExpectReportAtEnd(to_fifo.out, UpToWriteTo(ModuleKind::ImpulseTracker, "pkg.it"), "copy.cpp",
                    "I/O error 6\\.");
  EXPECT_EQ(to_fifo.status, 1);
  ExpectUntouched(before, dir.Path("pkg.umx"));
}

TEST_F(SonoriftTest, FailsWhenTheConsoleCantBeWritten) {
  WriteBytes(dir.Path("pkg.umx"), FakeModule(ModuleKind::ImpulseTracker, 100));
  RunOptions options;
  options.stdout_path = "/dev/full";
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"pkg.umx"}, {}, {"missing.umx"}}) {
    const ToolRun run = Run(arguments, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.signal, 0);
  }
  EXPECT_FALSE(FileExists(dir.Path("pkg.it")));
}

TEST_F(SonoriftTest, FailsRatherThanDiesWhenTheConsolesReaderIsGone) {
  // A reader of the console that went away is a failed write, not a fatal
  // signal.
  WriteBytes(dir.Path("pkg.umx"), FakeModule(ModuleKind::ImpulseTracker, 300000));
  RunOptions no_reader;
  no_reader.stdout_reader_gone = true;
  const ToolRun piped = Run({"pkg.umx"}, no_reader);
  EXPECT_EQ(piped.signal, 0);
  EXPECT_EQ(piped.status, 1);
}

TEST_F(SonoriftTest, FailsRatherThanDiesAtALimitOnFileSizes) {
  SKIP_FOR_WINDOWS_TOOL("a limit on file sizes is a POSIX one, which wine meets as a fatal signal");
  // A write past the limit is a failed write, not a fatal signal; the
  // output keeps what was written.
  const std::string package = FakeModule(ModuleKind::ImpulseTracker, 300000);
  WriteBytes(dir.Path("pkg.umx"), package);
  RunOptions limited;
  limited.file_size_limit = 100000;
  const ToolRun run = Run({"pkg.umx"}, limited);
  EXPECT_EQ(run.signal, 0);
  ExpectReportAtEnd(run.out, UpToWriteTo(ModuleKind::ImpulseTracker, "pkg.it") + ".",
                    "copy.cpp", "I/O error 27\\.");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), package.substr(0, 100000)));
}

TEST_F(SonoriftTest, ShowsTheMarkerAsUtf8OnAUtf8Terminal) {
  SKIP_FOR_WINDOWS_TOOL("the Windows console is tested by the Win32 code page, not a POSIX terminal");
  const struct {
    const char* locale;
    std::string marker;
  } cases[] = {
      {"LC_ALL=C.UTF-8", "\xE2\x96\xA0 USAGE"},
      {"LC_ALL=C", "\xFE USAGE"},
  };
  for (const auto& terminal : cases) {
    SCOPED_TRACE(terminal.locale);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    RunOptions options;
    options.stdout_path = ptsname(master);
    options.environment = {terminal.locale};
    // Where the tool's C library needs locales of its own (a big-endian
    // target under emulation), the build compiled them.
    if (*SONORIFT_TEST_LOCPATH) options.environment.push_back("LOCPATH=" SONORIFT_TEST_LOCPATH);
    const ToolRun run = Run({}, options);
    EXPECT_EQ(run.status, 101);
    std::string shown;
    char chunk[512];
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t count; (count = read(master, chunk, sizeof chunk)) > 0;) shown.append(chunk, count);
    close(master);
    EXPECT_NE(shown.find(terminal.marker), std::string::npos) << shown;
  }
}

TEST_F(SonoriftTest, RunsCleanUnderValgrind) {
  SKIP_FOR_WINDOWS_TOOL("valgrind runs native programs");
  SKIP_FOR_EMULATED_TOOL("valgrind runs programs of its own processor");
  SKIP_FOR_SANITIZED_TOOL("valgrind can't run a sanitized program");
  if (system("command -v valgrind >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "SKIPPED: valgrind is not installed";
  }
  const std::string package = Filler(70000) + FakeModule(ModuleKind::ImpulseTracker, 70000);
  WriteBytes(dir.Path("pkg.umx"), package);
  std::filesystem::create_directory(dir.Path("taken.it"));
  WriteBytes(dir.Path("taken.umx"), package);
  RunOptions options;
  options.timeout_seconds = 120;
  options.wrapper = {"valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
                     "--show-leak-kinds=definite,indirect,possible",
                     "--errors-for-leak-kinds=definite,indirect,possible"};
  const ToolRun extraction = Run({"pkg.umx"}, options);
  EXPECT_EQ(extraction.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", 70000));
  EXPECT_EQ(extraction.status, 0);
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), package.substr(70000)));
  EXPECT_EQ(Run({}, options).status, 101);
  EXPECT_EQ(Run({"taken.umx"}, options).status, 1);
}

TEST_F(SonoriftTest, CarriesSourceNamesOnlyXored) {
  SKIP_FOR_SANITIZED_TOOL("the sanitizers record source names of their own");
  // A stripped binary: debug information and symbols, which name files of
  // their own, are gone.
  // The Windows build is linked stripped.
  std::string stripped = ToolPath();
  if (!TestingWindowsTool()) {
    stripped = dir.Path("Sonorift.stripped");
    // The build's own strip, which knows the processor the tool is for.
    const std::string command =
        "'" SONORIFT_STRIP "' -o '" + stripped + "' '" + ToolPath() + "' 2>/dev/null";
    if (system(command.c_str()) != 0) GTEST_SKIP() << "SKIPPED: strip is not available";
  }
  const std::string binary = ReadBytes(stripped);
  for (std::string name : {"scan.cpp", "copy.cpp", "main.cpp"}) {
    std::string xored = name;
    for (char& c : xored) c = static_cast<char>(c ^ 0xAA);
    EXPECT_EQ(binary.find(name), std::string::npos) << name;
    EXPECT_NE(binary.find(xored), std::string::npos) << name;
  }
}

}  // namespace
