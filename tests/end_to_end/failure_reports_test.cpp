// Runs that fail: the failure report for each kind of failure (an output
// that can't be made, a write that stores nothing, a full disk, a buffer
// that can't be had, a failed read or close, a FIFO, a limit on file
// sizes), what the run leaves behind, and the source names the report
// carries.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/formats/mp3.h"
#include "extract/scan/scan.h"
#include "tests/end_to_end/sonorift_test.h"

namespace {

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
