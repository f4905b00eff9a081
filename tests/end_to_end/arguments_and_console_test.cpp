// The arguments a run takes and the console it writes: the banner, the
// usage and can't-open lines, the end of a run with or without a module,
// the dots, the marker, and a console that takes its writes short or not
// at all.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/end_to_end/sonorift_test.h"

namespace {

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
  ASSERT_EQ(symlink("loop", dir.Path("loop").c_str()), 0);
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

TEST_F(SonoriftTest, TakesAPackageThatCantBeOpenedForCantOpen) {
  SKIP_FOR_WINDOWS_TOOL("the failed open comes from the fault library");
  WriteBytes(dir.Path("pkg.umx"), FakeModule(ModuleKind::ImpulseTracker, 100));
  const ToolRun run = RunWithFaults(
      {"pkg.umx"}, {"FAULT_CALL=open", "FAULT_NTH=1", "FAULT_ERRNO=" + std::to_string(EACCES)});
  EXPECT_EQ(run.out, Banner() + CantOpen("pkg.umx"));
  EXPECT_EQ(run.status, 102);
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

}  // namespace
