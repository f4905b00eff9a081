// Server download files (.uz): the package each holds read as if given
// plain, named after that package; a file that opens with a download
// file's signature and is cut or damaged ended with the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "extract/package/uz_stream.h"
#include "tests/builders/compressed_bytes.h"
#include "tests/builders/id3_tags.h"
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

// Holds a run to the end of a damaged download file: status 1, the
// console of the clean run (clean) up to the report, the report pointing
// at a line that reports the damage, and the output, where there is one
// and a module is given, holding the module's start (what was written is
// kept).
void ExpectEndedAsDamaged(const ToolRun& run, const std::string& clean, const std::string& output,
                          const std::string& module) {
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.signal, 0);
  const size_t report_at = run.out.find("Exception ");
  ASSERT_NE(report_at, std::string::npos) << run.out;
  EXPECT_EQ(clean.substr(0, report_at), run.out.substr(0, report_at));
  const std::string report = run.out.substr(report_at);
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(report, parts, std::regex(ReportPattern("([a-z_]+\\.cpp)", Damaged)))) << report;
  EXPECT_NE(SourceLine(parts[2].str(), std::stoi(parts[3])).find("DAMAGED_PACKAGE"), std::string::npos)
      << parts[2] << ":" << parts[3];
  if (!module.empty() && FileExists(output)) {
    const std::string written = ReadBytes(output);
    EXPECT_TRUE(SameBytes(written, module.substr(0, written.size())));
  }
}

// The package a download file holds, as the tool decodes it; nothing
// where its header or stream breaks.
std::optional<std::string> DecodedPackage(const std::string& file) {
  const auto header = ReadUzHeader(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  if (!header) return std::nullopt;
  CompressedBytesInMemory input(std::string_view(file).substr(header->stream_at));
  UzStream stream(input, header->signature);
  std::string package;
  std::vector<uint8_t> buffer(65536);
  while (const size_t count = stream.Read(buffer.data(), buffer.size())) {
    package.append(reinterpret_cast<const char*>(buffer.data()), count);
  }
  if (stream.Damaged()) return std::nullopt;
  return package;
}

// Where a download file is cut in the tests below: at every byte up to
// `through`, then at `spread` places spaced evenly across the rest.
std::vector<size_t> CutPlaces(size_t through, size_t size, size_t spread) {
  std::vector<size_t> places;
  for (size_t at = 0; at <= through && at < size; ++at) places.push_back(at);
  for (size_t i = 1; i <= spread && through < size; ++i) {
    const size_t at = through + (size - through) * i / (spread + 1);
    if (at > places.back()) places.push_back(at);
  }
  return places;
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

TEST_F(SonoriftTest, WritesTheMusicAtTheEndOfManyBlocksAsThePackageGivenPlainDoes) {
  // Music after five blocks of the block sort (262,144 bytes each) of other
  // data: the scan finds it at the end of its pass, its check reads past
  // the scan's bytes, and the copy takes the stream up at the start of the
  // block before it. The console and the music are those of the package
  // given plain, in either signature.
  for (const ModuleKind kind : {ModuleKind::ImpulseTracker, ModuleKind::TaggedMp3, ModuleKind::OggVorbis}) {
    const std::string package = std::string("\xC1\x83\x2A\x9E", 4) + Filler(1300000, 41) + FakeModule(kind, 100000);
    const std::string output = std::string("pkg") + Extension(kind);
    SCOPED_TRACE(output);
    WriteBytes(dir.Path("pkg.umx"), package);
    const ToolRun plain = Run({"pkg.umx"});
    ASSERT_EQ(plain.out, Extracted(kind, output, 100000));
    const std::string music = ReadBytes(dir.Path(output));
    std::filesystem::remove(dir.Path("pkg.umx"));
    for (const uint32_t signature : {1234u, 5678u}) {
      SCOPED_TRACE(signature);
      std::filesystem::remove(dir.Path(output));
      WriteBytes(dir.Path("pkg.umx.uz"), UzFile(package, "pkg.umx", signature));
      const ToolRun run = Run({"pkg.umx.uz"});
      EXPECT_EQ(run.out, plain.out);
      EXPECT_EQ(run.status, 0);
      EXPECT_TRUE(SameBytes(ReadBytes(dir.Path(output)), music));
    }
  }
}

TEST_F(SonoriftTest, EndsTheRunAsDamagedWhereTheDownloadFileChangedBeforeTheCopy) {
  // Another program changes the download file after the scan, before the
  // copy opens it again: the copy takes the stream up where the scan left
  // it a point, which fits only the file the scan read. Cut, or with the
  // bytes at the point changed (its size, header and code tree as they
  // were), the run ends with the damaged report; written again as it was,
  // it goes as ever.
  SKIP_FOR_WINDOWS_TOOL("the file is changed by the fault library");
  const MusicPackage package = [] {
    PackageLayout layout;
    layout.data_before_object = 700000;
    return BuildMusicPackage(FakeModule(ModuleKind::ImpulseTracker, 200000), "it", layout);
  }();
  const std::string module = package.bytes.substr(package.module_offset);
  const std::string file = UzFile(package.bytes, "pkg.umx", 5678);
  WriteBytes(dir.Path("pkg.umx.uz"), file);
  const ToolRun clean = Run({"pkg.umx.uz"});
  ASSERT_EQ(clean.out, Extracted(ModuleKind::ImpulseTracker, "pkg.it", module.size()));
  // The copy's point, the last block's start before the module.
  const auto header = ReadUzHeader(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  ASSERT_TRUE(header.has_value());
  CompressedBytesInMemory input(std::string_view(file).substr(header->stream_at));
  UzStream stream(input, header->signature);
  UzResumePoints points;
  stream.NoteResumePoints(&points);
  std::vector<uint8_t> buffer(65536);
  while (stream.Read(buffer.data(), buffer.size()) > 0) {}
  const UzResumePoint* point = points.Before(static_cast<int64_t>(package.module_offset));
  ASSERT_NE(point, nullptr);
  ASSERT_GT(point->package_offset, 0);
  std::string changed = file;
  changed[header->stream_at + UzStream::ResumeByte(*point) + 1] ^= 0x55;
  WriteBytes(dir.Path("changed"), changed);
  WriteBytes(dir.Path("as it was"), file);
  const struct {
    const char* what;
    std::vector<std::string> environment;
    bool damaged;
  } cases[] = {
      {"cut by a byte", {"FAULT_CUT_AT_OPEN=2", "FAULT_CUT_TO=" + std::to_string(file.size() - 1)}, true},
      {"a byte changed at the point", {"FAULT_REWRITE_AT_OPEN=2", "FAULT_REWRITE_WITH=" + dir.Path("changed")}, true},
      {"written again as it was", {"FAULT_REWRITE_AT_OPEN=2", "FAULT_REWRITE_WITH=" + dir.Path("as it was")}, false},
  };
  for (const auto& change : cases) {
    SCOPED_TRACE(change.what);
    WriteBytes(dir.Path("pkg.umx.uz"), file);
    std::filesystem::remove(dir.Path("pkg.it"));
    RunOptions options;
    options.preload_faults = true;
    options.environment = change.environment;
    const ToolRun run = Run({"pkg.umx.uz"}, options);
    if (change.damaged) {
      ExpectEndedAsDamaged(run, clean.out, dir.Path("pkg.it"), module);
    } else {
      EXPECT_EQ(run.out, clean.out);
      EXPECT_EQ(run.status, 0);
      EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), module));
    }
  }
}

TEST_F(SonoriftTest, ReadsADownloadFileWhoseStoredNameIsUtf16) {
  // The stored name may be UTF-16: a negative length in units, the NUL
  // unit among them. "Müsik.umx" is 10 units, the length byte 0x80 | 10.
  // The output is named after the file, whatever name it stores.
  // The longest name, 1,024 units, takes 2,048 bytes: a header of 2,055,
  // which the scan's first read holds, and which the copy reads again.
  // Where the first read comes back short, the scan reads the rest of the
  // header by a far read.
  const MusicPackage package = ImpulseTrackerPackage(2000);
  const std::string module = package.bytes.substr(package.module_offset);
  std::string longest_name;
  for (int unit = 0; unit < 1023; ++unit) longest_name += std::string("n\x01", 2);
  longest_name += std::string(2, '\0');
  const struct {
    const char* what;
    std::string length_and_name;
  } names[] = {
      {"a name of 10 units", '\x8A' + std::string("M\0\xFC\0s\0i\0k\0.\0u\0m\0x\0\0\0", 20)},
      {"1,024 units", std::string("\xC0\x10", 2) + longest_name},
  };
  for (const auto& [what, length_and_name] : names) {
    for (const uint32_t signature : {1234u, 5678u}) {
      SCOPED_TRACE(std::string(what) + ", " + std::to_string(signature));
      const std::string plain_named = UzFile(package.bytes, "Foo.umx", signature);
      const std::string stream = plain_named.substr(UzHeaderBytes("Foo.umx", signature).size());
      const std::string file = plain_named.substr(0, 4) + length_and_name + stream;
      WriteBytes(dir.Path("Foo.umx.uz"), file);
      std::vector<std::vector<std::string>> faults = {{}};
      if (!TestingWindowsTool()) faults.push_back({"FAULT_SHORT_READ=997"});
      for (const auto& fault : faults) {
        SCOPED_TRACE(fault.empty() ? "whole reads" : fault[0]);
        const ToolRun run = fault.empty() ? Run({"Foo.umx.uz"}) : RunWithFaults({"Foo.umx.uz"}, fault);
        EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "Foo.it", module.size()));
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("Foo.it")), module));
        std::filesystem::remove(dir.Path("Foo.it"));
      }
    }
  }
}

TEST_F(SonoriftTest, ReadsAHeaderPastAShortFirstReadInAFileShorterThanTheLongestHeader) {
  // A UTF-16 name of 600 units: a header of 1,206 bytes, which a first read
  // cut to 997 bytes doesn't hold, in a file shorter than the longest
  // header (2,055 bytes): the rest of it is read by a far read of what the
  // file holds.
  SKIP_FOR_WINDOWS_TOOL("the reads are cut by the fault library");
  const std::string package = std::string("\xC1\x83\x2A\x9E", 4) + FakeModule(ModuleKind::ImpulseTracker, 400);
  std::string name = std::string("\xD8\x09", 2);  // -600, as a compact index
  for (int unit = 0; unit < 599; ++unit) name += std::string("n\x01", 2);
  name += std::string(2, '\0');
  for (const uint32_t signature : {1234u, 5678u}) {
    SCOPED_TRACE(signature);
    const std::string stored = UzFile(package, "Foo.umx", signature);
    const std::string file = stored.substr(0, 4) + name + stored.substr(UzHeaderBytes("Foo.umx", signature).size());
    ASSERT_EQ(4 + name.size(), 1206u);
    ASSERT_LT(file.size(), 2055u);
    WriteBytes(dir.Path("Foo.umx.uz"), file);
    const ToolRun run = RunWithFaults({"Foo.umx.uz"}, {"FAULT_SHORT_READ=997"});
    EXPECT_EQ(run.out, Extracted(ModuleKind::ImpulseTracker, "Foo.it", 400));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("Foo.it")), package.substr(4)));
    std::filesystem::remove(dir.Path("Foo.it"));
  }
}

TEST_F(SonoriftTest, FindsAnMp3WhoseTagEndsNearTheEndOfTheScansFirstRead) {
  // The MP3's tag ends within the last 64 KiB of the scan's first read,
  // with more than 64 KiB of the package after it: its check reads the
  // 65,536 bytes after the tag in one far read. The package tag, zeros up
  // to offset 232,144, an ID3v2.3 tag of 129 bytes, 60 frames of 128 kbit/s
  // (417 bytes each at 44.1 kHz), then 70,000 zeros: found as in the
  // package given plain, in either signature.
  std::string body = std::string("TIT2\0\0\0\x06\0\0\0Title", 16);
  body += std::string(119 - body.size(), '\0');
  const std::string mp3 = Id3v2Tag(3, 0, body) + MpegFrames(60, std::string("\xff\xfb\x90\x00", 4), 417);
  const std::string package =
      std::string("\xC1\x83\x2A\x9E", 4) + std::string(232144 - 4, '\0') + mp3 + std::string(70000, '\0');
  ASSERT_EQ(Id3v2Tag(3, 0, body).size(), 129u);
  WriteBytes(dir.Path("pkg.umx"), package);
  const ToolRun plain = Run({"pkg.umx"});
  ASSERT_EQ(plain.out, Extracted(ModuleKind::TaggedMp3, "pkg.mp3", mp3.size() + 70000));
  std::filesystem::remove(dir.Path("pkg.umx"));
  for (const uint32_t signature : {1234u, 5678u}) {
    SCOPED_TRACE(signature);
    std::filesystem::remove(dir.Path("pkg.mp3"));
    WriteBytes(dir.Path("pkg.umx.uz"), UzFile(package, "pkg.umx", signature));
    const ToolRun run = Run({"pkg.umx.uz"});
    EXPECT_EQ(run.out, plain.out);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.mp3")), package.substr(232144)));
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

TEST_F(SonoriftTest, EndsAFileThatOpensWithASignatureButHoldsNoPackageWithTheReport) {
  // Each opens with a download file's signature, the mark of no package,
  // module or sound, and breaks before the package's tag: its header, or
  // its stream before the tag, or the stream's bytes are no package. A
  // module in its compressed bytes is not taken; the run ends as damaged.
  const std::string module = FakeModule(ModuleKind::ImpulseTracker, 3000);
  for (const uint32_t signature : {1234u, 5678u}) {
    const std::string header = UzHeaderBytes("Foo.umx", signature);
    const std::string mark = header.substr(0, 4);
    const struct {
      const char* what;
      std::string bytes;
    } cases[] = {
        {"the signature alone", mark},
        {"a name of no units", mark + std::string(1, '\0')},
        {"a name cut by the file's end", mark + "\x05x"},
        {"a name without its NUL", mark + "\x02xy"},
        {"a UTF-16 name whose last unit is U+0100", mark + std::string("\x82x\0\0\x01", 5)},
        {"a name's length of six bytes", mark + "\xC0\x80\x80\x80\x80\x01"},
        {"a stream of other bytes", header + Filler(5000, 1)},
        {"a stream that opens with four 0xFF bytes", header + std::string(4, '\xFF') + Filler(5000, 2)},
        {"a stream that ends before four bytes", UzFile("\xC1\x83\x2A", "Foo.umx", signature)},
        {"a stream of a bare module", UzFile(module, "Foo.it", signature)},
        {"a code tree of more than 255 nodes", header + std::string("\x10\0\0\0", 4) + std::string(40, '\xFF')},
    };
    for (const auto& [what, bytes] : cases) {
      for (const bool module_after : {false, true}) {
        SCOPED_TRACE(std::to_string(signature) + ", " + what + (module_after ? ", a module after it" : ""));
        const std::string file = module_after ? bytes + module + Filler(100, 3) : bytes;
        WriteBytes(dir.Path("pkg.umx"), file);
        const Stamp before = StampOf(dir.Path("pkg.umx"));
        const ToolRun run = Run({"pkg.umx"});
        ExpectEndedAsDamaged(run, Banner(), dir.Path("pkg.it"), module);
        EXPECT_FALSE(FileExists(dir.Path("pkg.it")));
        ExpectUntouched(before, dir.Path("pkg.umx"));
      }
    }
  }
}

TEST_F(SonoriftTest, EndsADownloadFileCutAnywhereAfterItsSignatureWithTheReport) {
  // An interrupted download: the file's first bytes, cut in its header, in
  // its first block (before the package's tag comes out of it), and in the
  // blocks after. Cut before its signature is whole, it is a file of 0 to
  // 3 bytes that holds nothing.
  const MusicPackage package = ImpulseTrackerPackage(600000);
  const std::string module = package.bytes.substr(package.module_offset);
  const std::string clean = Extracted(ModuleKind::ImpulseTracker, "pkg.it", module.size());
  for (const uint32_t signature : {1234u, 5678u}) {
    const std::string whole = UzFile(package.bytes, "pkg.umx", signature);
    const size_t header_size = UzHeaderBytes("pkg.umx", signature).size();
    for (const size_t cut : CutPlaces(header_size + 16, whole.size(), 24)) {
      SCOPED_TRACE(std::to_string(signature) + ", cut to " + std::to_string(cut) + " of " +
                   std::to_string(whole.size()));
      std::filesystem::remove(dir.Path("pkg.it"));
      WriteBytes(dir.Path("pkg.umx"), whole.substr(0, cut));
      const ToolRun run = Run({"pkg.umx"});
      if (cut < 4) {
        EXPECT_EQ(run.out, Banner() + " Ok\r\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_FALSE(FileExists(dir.Path("pkg.it")));
      } else {
        ExpectEndedAsDamaged(run, clean, dir.Path("pkg.it"), module);
      }
    }
  }
}

TEST_F(SonoriftTest, EndsARealDownloadFileCutAfterItsSignatureWithTheReport) {
  if (!FileExists(RealUz("BTMapVote1.u.uz"))) GTEST_SKIP() << "SKIPPED: no real download files in '" SONORIFT_REAL_UZ "'";
  for (const char* name : {"BTMapVote1.u.uz", "ZeroPingPlus103.u.uz", "UTCredits.unr.uz"}) {
    const std::string whole = ReadBytes(RealUz(name));
    WriteBytes(dir.Path("pkg.umx"), whole);
    const ToolRun clean = Run({"pkg.umx"});
    ASSERT_EQ(clean.status, 0) << name;
    for (const size_t cut : CutPlaces(24, whole.size(), 16)) {
      if (cut < 4) continue;
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(cut) + " of " + std::to_string(whole.size()));
      WriteBytes(dir.Path("pkg.umx"), whole.substr(0, cut));
      ExpectEndedAsDamaged(Run({"pkg.umx"}), clean.out, dir.Path("pkg.u"), "");
    }
  }
}

TEST_F(SonoriftTest, NeverSaysOkWithoutTheMusicForADownloadFileWithAByteChanged) {
  // The format holds no checksum: a changed byte may break the stream
  // (the damaged report), leave it whole (a name's letter: the module as
  // before) or change what it decodes to (a module with other bytes). A
  // run that ends "Ok" with nothing written is taken only where the file
  // still decodes whole to a package that lacks the module's mark.
  const MusicPackage package = ImpulseTrackerPackage(600000);
  const std::string module = package.bytes.substr(package.module_offset);
  const std::string clean = Extracted(ModuleKind::ImpulseTracker, "pkg.it", module.size());
  const std::string found = UpToWriteTo(ModuleKind::ImpulseTracker, "pkg.it");
  int damaged = 0, written = 0, without_mark = 0;
  for (const uint32_t signature : {1234u, 5678u}) {
    const std::string whole = UzFile(package.bytes, "pkg.umx", signature);
    const size_t header_size = UzHeaderBytes("pkg.umx", signature).size();
    for (const size_t at : CutPlaces(header_size + 16, whole.size(), 40)) {
      if (at < 4) continue;
      SCOPED_TRACE(std::to_string(signature) + ", byte " + std::to_string(at) + " of " + std::to_string(whole.size()));
      std::filesystem::remove(dir.Path("pkg.it"));
      std::string changed = whole;
      changed[at] = static_cast<char>(changed[at] ^ 0x24);
      WriteBytes(dir.Path("pkg.umx"), changed);
      const ToolRun run = Run({"pkg.umx"});
      if (run.status == 1) {
        // What was written before the damage showed may differ from the
        // module already: nothing in the file tells.
        ++damaged;
        ExpectEndedAsDamaged(run, clean, dir.Path("pkg.it"), "");
      } else if (FileExists(dir.Path("pkg.it"))) {
        ++written;
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.substr(0, found.size()), found);
      } else {
        ++without_mark;
        EXPECT_EQ(run.out, Banner() + " Ok\r\n");
        const std::optional<std::string> decoded = DecodedPackage(changed);
        ASSERT_TRUE(decoded.has_value()) << "said Ok for a stream that breaks";
        EXPECT_EQ(decoded->find(module.substr(0, 4)), std::string::npos) << "said Ok where the mark is";
      }
    }
  }
  // The outcomes this package's changes give, all three of them kinds a
  // user can meet.
  EXPECT_GT(damaged, 0);
  EXPECT_GT(written, 0);
  std::printf("changed bytes: %d damaged, %d written, %d decoded without the module's mark\n", damaged, written,
              without_mark);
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
       UzFileOfBlocks(first_block + UzBlock(0x40001, 0, 1, std::string(0x40002, 'a')), "pkg.umx", 1234)},
      {"a block's first place past its end",
       UzFileOfBlocks(first_block + UzBlock(10, 11, 0, std::string(11, 'a')), "pkg.umx", 5678)},
      {"a block's last place past its end",
       UzFileOfBlocks(first_block + UzBlock(10, 0, 11, std::string(11, 'a')), "pkg.umx", 1234)},
      {"a block cut short in its header", UzFileOfBlocks(first_block + std::string(7, '\0'), "pkg.umx", 1234)},
      {"a block with fewer bytes than it states",
       UzFileOfBlocks(first_block + UzBlock(100, 0, 1, std::string(50, 'a')), "pkg.umx", 5678)},
      {"a run without its count at the end", UzFileOfBlocks(first_block + UzBlockSort("bbbbb"), "pkg.umx", 1234)},
      {"a run whose count is below 5", UzFileOfBlocks(first_block + UzBlockSort("bbbbb\x03"), "pkg.umx", 5678)},
      {"a block of no bytes before the rest",
       UzFileOfBlocks(first_block + UzBlock(0, 0, 0, std::string(1, '\0')) + sorted.substr(first_block.size()),
                      "pkg.umx", 5678)},
  };
  const std::string clean = Extracted(ModuleKind::ImpulseTracker, "pkg.it", module.size());
  for (const auto& [what, file] : cases) {
    SCOPED_TRACE(what);
    std::filesystem::remove(dir.Path("pkg.it"));
    WriteBytes(dir.Path("pkg.umx"), file);
    const Stamp before = StampOf(dir.Path("pkg.umx"));
    ExpectEndedAsDamaged(Run({"pkg.umx"}), clean, dir.Path("pkg.it"), module);
    ExpectUntouched(before, dir.Path("pkg.umx"));
  }
}

}  // namespace
