// The console window of a Windows run: a run whose window is its own (a
// package dropped on Sonorift.exe) keeps its lines until a key is pressed;
// every other run, and every POSIX run, ends by itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/end_to_end/sonorift_test.h"

namespace {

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

}  // namespace
