// When a run waits for a key: only in a console window that is its alone,
// with its input and output on that console.
#include "platform/console_wait.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConsoleWaitTest, WaitsOnlyInAConsoleWindowOfItsOwn) {
  const struct {
    const char* run;
    ConsoleAtExit console;
    bool waits;
  } cases[] = {
      {"started from Explorer: a package dropped on it, or a double click", {1, true, true, true}, true},
      {"from cmd.exe, PowerShell or a terminal: the shell shares the console", {2, true, true, true}, false},
      {"from a batch file run from Explorer: cmd.exe shares it", {2, true, true, true}, false},
      {"with more processes on the console", {5, true, true, true}, false},
      {"without a console: from a service, or with pipes under wine", {0, false, false, false}, false},
      {"with its output to a file or a pipe", {1, true, false, true}, false},
      {"with its input from a file, a pipe or NUL", {1, false, true, true}, false},
      {"with neither on the console", {1, false, false, true}, false},
      {"with a console made hidden (CREATE_NO_WINDOW)", {1, true, true, false}, false},
      {"with a hidden console shared with another process", {2, true, true, false}, false},
  };
  for (const auto& [run, console, waits] : cases) {
    SCOPED_TRACE(run);
    EXPECT_EQ(WaitsForAKey(console), waits);
  }
}

}  // namespace
