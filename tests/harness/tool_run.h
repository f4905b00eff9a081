// Runs the built tool as a user would and collects what it did.
#pragma once

#include <string>
#include <vector>

struct ToolRun {
  // The exit status, or -1 when the tool didn't exit normally.
  int status = -1;
  // The signal that ended it, or 0.
  int signal = 0;
  bool timed_out = false;
  // Everything written to standard output.
  std::string out;
};

struct RunOptions {
  // Working directory of the run; the test's own when empty.
  std::string directory;
  // Extra environment entries, "NAME=value".
  std::vector<std::string> environment;
  // Standard output goes to this file instead of being collected.
  std::string stdout_path;
  // Runs with the fault-injection library preloaded.
  bool preload_faults = false;
  // Standard output is a pipe whose reader has gone away.
  bool stdout_reader_gone = false;
  // A limit on the size of files the tool writes (RLIMIT_FSIZE), or 0.
  long file_size_limit = 0;
  int timeout_seconds = 30;
  // A command the tool is run through (found on PATH), such as setpriv.
  std::vector<std::string> wrapper;
};

// Runs the tool with arguments (not counting its own name).
ToolRun RunTool(const std::vector<std::string>& arguments, const RunOptions& options = {});

// A run in a terminal of its own: a pseudo-terminal is its standard input
// and output, as a console window is on Windows for a program started from
// Explorer.
struct TerminalRun {
  ToolRun run;
  // Whether the terminal showed the text waited for, and whether the tool
  // was still running a while after it did, until a key was typed.
  bool showed_text = false;
  bool waited = false;
};

struct TerminalOptions {
  // Once the terminal shows this text (when it is not empty), the run waits
  // half a second and types a key.
  std::string text;
  // Standard input comes from this file instead of the terminal.
  std::string input_path;
  // A command that the runner runs in the tool's place, which starts the
  // tool, the argument after it: the Windows tests' key_typed_ahead.exe,
  // or cmd /c.
  std::vector<std::string> launcher;
  int timeout_seconds = 30;
};

// Runs the tool in directory in a terminal of its own, as options say.
// run.out holds what the terminal showed, as TerminalText() gives it.
TerminalRun RunInTerminal(const std::vector<std::string>& arguments, const std::string& directory,
                          const TerminalOptions& options = {});

// What a terminal shows of bytes written to it: without its control
// sequences (ESC [ ... and ESC ] ... BEL) and carriage returns, and with a
// blank for each place the cursor is moved forward over.
std::string TerminalText(const std::string& bytes);

// Makes the tests run tool (the Windows build, say) through runner (a
// program that takes the tool and its arguments, such as wine) instead of
// the tool built beside them, which runs directly or, when it is built for
// another processor, under the build's emulator.
void SetToolUnderTest(const std::string& tool, const std::string& runner);

// Makes the tests run the tool built beside them through emulator (qemu
// as another model of this processor, say), which takes the tool and its
// arguments.
void SetToolEmulator(const std::string& emulator);

// The path of the tool under test, and the program it runs through ("" for
// none).
std::string ToolPath();
std::string ToolRunner();

// Whether the tool under test runs under an emulator: the build's, where
// it is built for another processor, or one that SetToolEmulator gave.
bool TestingEmulatedTool();

// Whether the tool under test is the Windows build.
bool TestingWindowsTool();

// The tool's file name, as its failure reports give it.
std::string ToolFileName();

// The console bytes that open every run.
std::string Banner();
