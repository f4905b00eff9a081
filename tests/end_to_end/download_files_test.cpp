// Server download files (.uz): the package each holds read as if given
// plain, named after that package; files that only look like one read as
// they stand; damaged ones ended with the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/builders/test_files.h"
#include "tests/builders/umx_builder.h"
#include "tests/builders/uz_encoder.h"
#include "tests/end_to_end/sonorift_test.h"

namespace {

const std::string Damaged = "The compressed package is damaged\\.";

std::string RealUz(const std::string& name) { return std::string(SONORIFT_REAL_UZ) + "/" + name; }

// A package of an Impulse Tracker module of size bytes, after 300 bytes of
// other data, and where the module starts in it.
MusicPackage ImpulseTrackerPackage(size_t size) {
  PackageLayout layout;
  layout.data_before_object = 300;
  return BuildMusicPackage(FakeModule(ModuleKind::ImpulseTracker, size), "it", layout);
}

TEST_F(SonoriftTest, ReadsTheRealDownloadFilesAsThePackagesTheyHold) {
  // None holds music: each run says what the run on its package says.
  if (!FileExists(RealUz("BTMapVote1.u.uz"))) GTEST_SKIP() << "SKIPPED: no real download files in '" SONORIFT_REAL_UZ "'";
  for (const char* name : {"BTMapVote1.u", "ZeroPingPlus103.u", "UTCredits.unr"}) {
    SCOPED_TRACE(name);
    WriteBytes(dir.Path(std::string(name) + ".uz"), ReadBytes(RealUz(std::string(name) + ".uz")));
    const ToolRun run = Run({std::string(name) + ".uz"});
    EXPECT_EQ(run.out, Banner() + " Ok\r\n");
    EXPECT_EQ(run.status, 0);
    if (FileExists(RealUz(name))) {
      WriteBytes(dir.Path(name), ReadBytes(RealUz(name)));
      EXPECT_EQ(Run({name}).out, run.out);
    }
  }
  // Nothing but the files given.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 5);
}

TEST_F(SonoriftTest, ReadsRealPackagesStoredAsDownloadFilesAsTheyReadPlain) {
  // Textures, sounds, code, maps and the music packages servers keep
  // (their music taken out), stored by the tests' encoder: the same
  // console as from the package given plain, and the same output, if any.
  std::vector<std::string> packages;
  for (const std::string& path : RealPackagePaths(SONORIFT_REAL_PACKAGES)) {
    if (std::filesystem::file_size(path) < 1000000) packages.push_back(path);
  }
  if (packages.empty()) GTEST_SKIP() << "SKIPPED: no real packages in '" SONORIFT_REAL_PACKAGES "'";
  const std::regex written("Write to \"(pkg\\.[a-z0-9]+)\"");
  for (size_t i = 0; i < packages.size(); i += 4) {
    SCOPED_TRACE(packages[i]);
    const std::string bytes = ReadBytes(packages[i]);
    WriteBytes(dir.Path("pkg.umx"), bytes);
    const ToolRun plain = Run({"pkg.umx"});
    std::smatch output;
    const bool found = std::regex_search(plain.out, output, written);
    const std::string module = found ? ReadBytes(dir.Path(output[1])) : "";
    if (found) std::filesystem::remove(dir.Path(output[1]));
    WriteBytes(dir.Path("pkg.umx.uz"), UzFile(bytes, "pkg.umx", i % 8 == 0 ? 1234 : 5678));
    const ToolRun download = Run({"pkg.umx.uz"});
    EXPECT_EQ(download.out, plain.out);
    EXPECT_EQ(download.status, plain.status);
    if (found) {
      EXPECT_TRUE(SameBytes(ReadBytes(dir.Path(output[1])), module));
    }
  }
}

TEST_F(SonoriftTest, SkipsToTheModuleInChunksOfTheDecodedPackage) {
  // The copy decodes the package again and drops what comes before the
  // module, 65535 bytes at a time: modules that start just before, at and
  // just after the end of a chunk come out whole, and nothing before them.
  for (const size_t start : {size_t{65534}, size_t{65535}, size_t{65536}, size_t{131071}, size_t{131072}}) {
    SCOPED_TRACE(start);
    const std::string module = FakeModule(ModuleKind::ImpulseTracker, 3000);
    const std::string package = std::string("\xC1\x83\x2A\x9E", 4) + Filler(start - 4, 6) + module;
    WriteBytes(dir.Path("pkg.umx.uz"), UzFile(package, "pkg.umx", 5678));
    const ToolRun run = Run({"pkg.umx.uz"});
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", module.size()));
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), module));
  }
}

TEST_F(SonoriftTest, ReadsADownloadFileWhoseStoredNameIsUtf16) {
  // The stored name may be UTF-16: a negative length in units, the NUL
  // unit among them. "Müsik.umx" is 10 units, the length byte 0x80 | 10.
  // The output is named after the file, whatever name it stores.
  const MusicPackage package = ImpulseTrackerPackage(2000);
  const std::string module = package.bytes.substr(package.module_offset);
  const std::string utf16_name("M\0\xFC\0s\0i\0k\0.\0u\0m\0x\0\0\0", 20);
  for (const uint32_t signature : {1234u, 5678u}) {
    SCOPED_TRACE(signature);
    const std::string plain_named = UzFile(package.bytes, "Foo.umx", signature);
    const std::string stream = plain_named.substr(UzHeaderBytes("Foo.umx", signature).size());
    const std::string file = plain_named.substr(0, 4) + '\x8A' + utf16_name + stream;
    WriteBytes(dir.Path("Foo.umx.uz"), file);
    const ToolRun run = Run({"Foo.umx.uz"});
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "Foo.it", module.size()));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("Foo.it")), module));
    std::filesystem::remove(dir.Path("Foo.it"));
  }
}

TEST_F(SonoriftTest, NamesADownloadFilesModuleAfterThePackageItHolds) {
  const MusicPackage package = ImpulseTrackerPackage(2000);
  const std::string module = package.bytes.substr(package.module_offset);
  std::filesystem::create_directory(dir.Path("Music"));
  const struct {
    std::string input;
    std::string output;
    bool download;
  } cases[] = {
      {"Music/Foo.umx.uz", "Music/Foo.it", true},
      {"FOO.UMX.UZ", "FOO.it", true},
      {"Foo.Uz", "Foo.it", true},
      {"Foo.uz.uz", "Foo.it", true},
      // A download file under any other name: the usual rule.
      {"Foo.bin", "Foo.it", true},
      {"Foo.uz.bak", "Foo.uz.it", true},
      // A plain package named as a download file is read as it stands,
      // and named as any other.
      {"Bar.umx.uz", "Bar.umx.it", false},
  };
  for (const auto& [input, output, download] : cases) {
    SCOPED_TRACE(input);
    WriteBytes(dir.Path(input), download ? UzFile(package.bytes, "Foo.umx", 1234) : package.bytes);
    const ToolRun run = Run({input});
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, output, module.size()));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(SameBytes(FileExists(dir.Path(output)) ? ReadBytes(dir.Path(output)) : "", module));
    std::filesystem::remove(dir.Path(input));
    std::filesystem::remove(dir.Path(output));
  }
  // A name of the longest length: ".uz" is taken off before the usual rule.
  const std::string long_name = std::string(252, 'L') + ".uz";
  ASSERT_EQ(long_name.size(), 255u);
  WriteBytes(dir.Path(long_name), UzFile(package.bytes, "Foo.umx", 5678));
  const ToolRun run = Run({long_name});
  EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, std::string(252, 'L') + ".it", module.size()));
}

TEST_F(SonoriftTest, RefusesToWriteADownloadFilesModuleOverTheFileItself) {
  // The output's name is the download file's own: the file is not the
  // module, whatever it holds, and is kept whole.
  const MusicPackage package = ImpulseTrackerPackage(2000);
  WriteBytes(dir.Path("song.it"), UzFile(package.bytes, "song.umx", 1234));
  const Stamp before = StampOf(dir.Path("song.it"));
  const ToolRun run = Run({"song.it"});
  EXPECT_EQ(run.out, UpToWriteTo(ModuleKind::ImpulseTracker, "song.it") + "\r\n" + Marker +
                         " Output would overwrite the input: nothing written.\r\n");
  EXPECT_EQ(run.status, 103);
  ExpectUntouched(before, dir.Path("song.it"));
}

TEST_F(SonoriftTest, ReadsAFileThatOnlyOpensAsADownloadFileAsItStands) {
  // Each opens with a download file's header, and its stream gives no
  // package tag, or breaks down before it: the module in its bytes is
  // found where it stands, as before.
  const std::string module = FakeModule(ModuleKind::ImpulseTracker, 3000);
  const std::string header = UzHeaderBytes("Foo.umx", 1234);
  const std::string bare_module = UzFile(module, "Foo.it", 1234);
  const std::string cases[] = {
      header + Filler(5000, 1),
      header + std::string(4, '\xFF') + Filler(5000, 2),
      // A stream that stops before it gives four bytes.
      UzFile("\xC1\x83\x2A", "Foo.umx", 1234),
      // A stream of a bare module: no package.
      bare_module,
      // A code tree of more than 255 nodes: a 1 bit for each.
      header + std::string("\x10\0\0\0", 4) + std::string(40, '\xFF'),
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const std::string file = cases[i] + module + Filler(100, 3);
    WriteBytes(dir.Path("pkg.umx"), file);
    const ToolRun run = Run({"pkg.umx"});
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", module.size() + 100));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), file.substr(cases[i].size())));
  }
}

std::string StreamWith(const std::string& name, const std::string& block_sorted, uint32_t signature) {
  std::string stream = UzMoveToFront(block_sorted);
  if (signature == 5678) stream = UzRunLengths(stream);
  return UzHeaderBytes(name, signature) + UzHuffman(stream);
}

std::string Block(uint32_t length, uint32_t first, uint32_t last, const std::string& column) {
  std::string block;
  AppendU32(block, length);
  AppendU32(block, first);
  AppendU32(block, last);
  return block + column;
}

TEST_F(SonoriftTest, EndsADamagedDownloadFileWithTheReport) {
  // Each gives the package's tag, and then breaks a rule of the format:
  // the run ends as a failed read does, wherever the damage shows (in the
  // scan, or in the copy, whose output keeps what was written).
  const MusicPackage package = ImpulseTrackerPackage(600000);
  const std::string module = package.bytes.substr(package.module_offset);
  const std::string whole = UzFile(package.bytes, "pkg.umx", 1234);
  // The package's first block sorted, whole, to build on: the package's
  // tag and the module's start are in it.
  const std::string sorted = UzBlockSort(UzRunLengths(package.bytes));
  ASSERT_GT(sorted.size(), 2 * 0x40000u);
  const std::string first_block = sorted.substr(0, 12 + 0x40000 + 1);
  // A count of codes above the codes the stream holds.
  std::string more_codes_stated = whole;
  const size_t count_at = UzHeaderBytes("pkg.umx", 1234).size();
  more_codes_stated[count_at + 3] = static_cast<char>(more_codes_stated[count_at + 3] + 1);
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"cut short after the module's start", whole.substr(0, whole.size() * 3 / 4)},
      {"cut short by its last byte", whole.substr(0, whole.size() - 1)},
      {"more codes stated than it holds", more_codes_stated},
      {"a block longer than 262,144 bytes",
       StreamWith("pkg.umx", first_block + Block(0x40001, 0, 1, std::string(0x40002, 'a')), 1234)},
      {"a block's first place past its end", StreamWith("pkg.umx", first_block + Block(10, 11, 0, std::string(11, 'a')), 5678)},
      {"a block's last place past its end", StreamWith("pkg.umx", first_block + Block(10, 0, 11, std::string(11, 'a')), 1234)},
      {"a block cut short in its header", StreamWith("pkg.umx", first_block + std::string(7, '\0'), 1234)},
      {"a block with fewer bytes than it states",
       StreamWith("pkg.umx", first_block + Block(100, 0, 1, std::string(50, 'a')), 5678)},
      {"a run without its count at the end", StreamWith("pkg.umx", first_block + UzBlockSort("bbbbb"), 1234)},
      {"a run whose count is below 5", StreamWith("pkg.umx", first_block + UzBlockSort("bbbbb\x03"), 5678)},
  };
  const std::string clean = Extracted(ModuleKind::ImpulseTracker, "pkg.it", module.size());
  for (const auto& [what, file] : cases) {
    SCOPED_TRACE(what);
    std::filesystem::remove(dir.Path("pkg.it"));
    WriteBytes(dir.Path("pkg.umx"), file);
    const Stamp before = StampOf(dir.Path("pkg.umx"));
    const ToolRun run = Run({"pkg.umx"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.signal, 0);
    ExpectUntouched(before, dir.Path("pkg.umx"));
    const size_t report_at = run.out.find("Exception ");
    ASSERT_NE(report_at, std::string::npos) << run.out;
    EXPECT_EQ(clean.substr(0, report_at), run.out.substr(0, report_at));
    const std::string report = run.out.substr(report_at);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(report, parts, std::regex(ReportPattern("([a-z_]+\\.cpp)", Damaged)))) << report;
    EXPECT_NE(SourceLine(parts[2].str(), std::stoi(parts[3])).find("DAMAGED_PACKAGE"), std::string::npos)
        << parts[2] << ":" << parts[3];
    if (FileExists(dir.Path("pkg.it"))) {
      const std::string written = ReadBytes(dir.Path("pkg.it"));
      EXPECT_TRUE(SameBytes(written, module.substr(0, written.size())));
    }
  }
}

}  // namespace
