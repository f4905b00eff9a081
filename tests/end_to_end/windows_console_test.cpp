// The console window of a Windows run: a run whose window is its own (a
// package dropped on Sonorift.exe) keeps its lines until a key is pressed
// after they are shown; every other run, and every POSIX run, ends by
// itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/end_to_end/sonorift_test.h"

namespace {

const std::string Prompt = "Press any key to close this window.";

const std::string BannerShown = " SonoRifter v" SONORIFTER_VERSION " - by the SonoRifter developers\n"
                                "Convert Unreal Tournament UMX files to Trackers Modules.\n";

// The lines of a run that extracts pkg.umx's module, as a terminal shows
// them without the marker.
const std::string FoundShown = " Found Impulse Tracker Module.\n Write to \"pkg.it\" .. Ok\n";

// What a terminal showed, without the marker, whichever way the terminal's
// locale has it shown (ShowsTheMarkerAsUtf8OnAUtf8Terminal holds that).
std::string WithoutMarker(std::string shown) {
  for (size_t marker; (marker = shown.find("\xE2\x96\xA0")) != std::string::npos;) shown.erase(marker, 3);
  for (size_t marker; (marker = shown.find('\xFE')) != std::string::npos;) shown.erase(marker, 1);
  return shown;
}

// A run that extracted module to output and ended by itself: no prompt,
// no wait, its lines whole, status 0.
void ExpectEndedByItself(const TerminalRun& run, const std::string& module, const std::string& output) {
  EXPECT_FALSE(run.run.timed_out);
  EXPECT_EQ(run.run.status, 0);
  EXPECT_FALSE(run.showed_text) << "a prompt where no key is awaited";
  EXPECT_EQ(WithoutMarker(run.run.out), BannerShown + FoundShown);
  EXPECT_TRUE(SameBytes(ReadBytes(output), module));
}

TEST_F(SonoriftTest, WaitsForAKeyOnlyInAConsoleWindowOfItsOwnOnWindows) {
  // A terminal of the run's own stands for the console window that
  // Explorer opens for a package dropped on Sonorift.exe. There, on
  // Windows, the run's lines stay until a key is pressed, whatever the
  // outcome; the status is the run's. A POSIX run ends by itself, as it
  // does everywhere else: a terminal outlives it.
  const std::string package = Filler(300) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  WriteBytes(dir.Path("pkg.umx"), package);
  const struct {
    std::vector<std::string> arguments;
    std::string lines;
    int status;
  } runs[] = {
      {{"pkg.umx"}, FoundShown, 0},
      {{"missing.umx"}, " Can't open missing.umx !\n", 102},
      {{}, " USAGE: Sonorift[.exe] <file.umx>\n", 101},
  };
  TerminalOptions waiting;
  if (TestingWindowsTool()) waiting.text = Prompt;
  for (const auto& [arguments, lines, status] : runs) {
    SCOPED_TRACE(arguments.empty() ? "no argument" : arguments[0]);
    std::remove(dir.Path("pkg.it").c_str());
    const TerminalRun run = RunInTerminal(arguments, dir.path, waiting);
    EXPECT_FALSE(run.run.timed_out);
    EXPECT_EQ(run.run.status, status);
    const std::string shown = WithoutMarker(run.run.out);
    if (TestingWindowsTool()) {
      EXPECT_TRUE(run.showed_text);
      EXPECT_TRUE(run.waited) << "the run ended before a key was pressed";
      // The prompt, after every line of the run, on a line of its own;
      // then the key, as the terminal echoes it, or nothing.
      EXPECT_EQ(shown.substr(0, BannerShown.size() + lines.size() + Prompt.size()), BannerShown + lines + Prompt)
          << shown;
    } else {
      EXPECT_EQ(shown, BannerShown + lines);
    }
    if (status == 0) {
      EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), package.substr(300)));
    }
  }

  // A failure report, whose last line has no line end: the prompt comes on
  // a line of its own after it.
  std::remove(dir.Path("pkg.it").c_str());
  ASSERT_EQ(mkdir(dir.Path("pkg.it").c_str(), 0755), 0);
  const TerminalRun failed = RunInTerminal({"pkg.umx"}, dir.path, waiting);
  EXPECT_EQ(failed.run.status, 1);
  const std::string report_end = "File access denied.";
  const size_t end = failed.run.out.find(report_end);
  ASSERT_NE(end, std::string::npos) << failed.run.out;
  EXPECT_EQ(failed.run.out.substr(end + report_end.size(), 1 + (TestingWindowsTool() ? Prompt.size() : 0)),
            TestingWindowsTool() ? "\n" + Prompt : "");
  EXPECT_EQ(failed.waited, TestingWindowsTool());
}

TEST_F(SonoriftTest, TakesOnlyAKeyPressedAfterThePrompt) {
  // A key pressed while the run went on was not pressed to close the
  // window, which then showed the run's lines for no time at all: one put
  // into the console before the run starts leaves the run waiting for a
  // key pressed after its prompt.
  if (!TestingWindowsTool()) GTEST_SKIP() << "SKIPPED: only a Windows run waits for a key";
  if (*SONORIFT_KEY_TYPED_AHEAD == '\0') {
    GTEST_SKIP() << "SKIPPED: key_typed_ahead.exe, which types the key ahead, was not built (mingw-w64)";
  }
  const std::string package = Filler(300) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  WriteBytes(dir.Path("pkg.umx"), package);
  TerminalOptions key_typed_ahead;
  key_typed_ahead.text = Prompt;
  key_typed_ahead.launcher = {SONORIFT_KEY_TYPED_AHEAD};
  const TerminalRun run = RunInTerminal({"pkg.umx"}, dir.path, key_typed_ahead);
  EXPECT_FALSE(run.run.timed_out);
  EXPECT_EQ(run.run.status, 0);
  EXPECT_TRUE(run.showed_text) << run.run.out;
  EXPECT_TRUE(run.waited) << "the key typed ahead ended the wait";
  EXPECT_EQ(WithoutMarker(run.run.out).substr(0, BannerShown.size() + FoundShown.size() + Prompt.size()),
            BannerShown + FoundShown + Prompt);
  EXPECT_TRUE(SameBytes(ReadBytes(dir.Path("pkg.it")), package.substr(300)));
}

TEST_F(SonoriftTest, EndsByItselfInAConsoleItSharesWithOtherPrograms) {
  // Started by a command prompt, itself started by another (cmd /c inside
  // cmd /c, a batch file's way), the run shares its console with three
  // programs or more: it is not the console's own, shows no prompt, and
  // ends by itself with its lines and status whole, however many share it.
  if (!TestingWindowsTool()) GTEST_SKIP() << "SKIPPED: cmd runs Windows programs";
  const std::string package = Filler(300) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  WriteBytes(dir.Path("pkg.umx"), package);
  for (const int prompts : {1, 2, 3, 4}) {
    SCOPED_TRACE(std::to_string(prompts) + " cmd /c");
    std::remove(dir.Path("pkg.it").c_str());
    TerminalOptions shared;
    shared.text = Prompt;
    for (int i = 0; i < prompts; ++i) shared.launcher.insert(shared.launcher.end(), {"cmd", "/c"});
    ExpectEndedByItself(RunInTerminal({"pkg.umx"}, dir.path, shared), package.substr(300), dir.Path("pkg.it"));
  }
}

TEST_F(SonoriftTest, EndsByItselfWhenItsInputIsNotTheConsole) {
  // A console window of the run's own, but its input is a file: no key
  // can come from there, so the run shows no prompt and ends by itself,
  // on Windows as everywhere.
  const std::string package = Filler(300) + FakeModule(ModuleKind::ImpulseTracker, 1000);
  WriteBytes(dir.Path("pkg.umx"), package);
  WriteBytes(dir.Path("keys.txt"), "y\r\n");
  TerminalOptions input_from_a_file;
  input_from_a_file.text = Prompt;
  input_from_a_file.input_path = dir.Path("keys.txt");
  ExpectEndedByItself(RunInTerminal({"pkg.umx"}, dir.path, input_from_a_file), package.substr(300),
                      dir.Path("pkg.it"));
}

}  // namespace
