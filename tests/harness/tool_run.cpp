// Running the tool under test as a user would: with pipes, a file or a
// terminal of its own, and through its runner or emulator.
#include "tests/harness/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace {

std::string tool_under_test = SONORIFT_PATH;
std::string tool_runner = SONORIFT_TOOL_RUNNER;
bool runner_emulates = !tool_runner.empty();

}  // namespace

void SetToolUnderTest(const std::string& tool, const std::string& runner) {
  tool_under_test = tool;
  tool_runner = runner;
  runner_emulates = false;
}

void SetToolEmulator(const std::string& emulator) {
  tool_runner = emulator;
  runner_emulates = true;
}

std::string ToolPath() { return tool_under_test; }

std::string ToolRunner() { return tool_runner; }

bool TestingEmulatedTool() { return runner_emulates; }

bool TestingWindowsTool() {
  const std::string tool = ToolPath();
  return tool.size() > 4 && tool.substr(tool.size() - 4) == ".exe";
}

std::string ToolFileName() {
  const std::string tool = ToolPath();
  return tool.substr(tool.find_last_of('/') + 1);
}

std::string Banner() {
  return " SonoRifter v" SONORIFTER_VERSION " - by the SonoRifter developers\r\n"
         "Convert Unreal Tournament UMX files to Trackers Modules.\r\n";
}

namespace {

// A run's command line and environment, made before its child starts:
// the child of vfork shares the parent's memory until it execs, so it
// may only make system calls.
struct ToolCommand {
  std::vector<std::string> words;
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// The tool, through wrapper, the runner and launcher where there are, in
// this process's environment with the entries of added ("NAME=value") in
// place of any of the same name.
ToolCommand CommandForTool(const std::vector<std::string>& wrapper, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& launcher, const std::vector<std::string>& added) {
  ToolCommand command;
  command.words = wrapper;
  if (!tool_runner.empty()) command.words.push_back(tool_runner);
  command.words.insert(command.words.end(), launcher.begin(), launcher.end());
  command.words.push_back(ToolPath());
  command.words.insert(command.words.end(), arguments.begin(), arguments.end());
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const bool replaced = std::any_of(added.begin(), added.end(), [&](const std::string& entry) {
      const size_t equals = entry.find('=');
      return equals != std::string::npos && text.substr(0, equals + 1) == std::string_view(entry).substr(0, equals + 1);
    });
    if (!replaced) command.environment.emplace_back(text);
  }
  command.environment.insert(command.environment.end(), added.begin(), added.end());
  for (std::string& word : command.words) command.argv.push_back(word.data());
  command.argv.push_back(nullptr);
  for (std::string& entry : command.environment) command.envp.push_back(entry.data());
  command.envp.push_back(nullptr);
  return command;
}

// Becomes the command, found on PATH where it names no directory.
[[noreturn]] void ExecCommand(const ToolCommand& command) {
  execvpe(command.argv[0], command.argv.data(), command.envp.data());
  _exit(127);
}

// What a run's child does before it becomes the tool: system calls alone.
struct ChildSetup {
  const char* directory;  // nullptr: the test's own
  int out_fd;
  int unused_fd;  // the pipe's reading end, or -1
  rlim_t file_size_limit;  // 0: none
};

[[noreturn, gnu::noinline]] void StartTool(const ToolCommand& command, const ChildSetup& setup) {
  if (setup.unused_fd >= 0) close(setup.unused_fd);
  if (setup.directory != nullptr && chdir(setup.directory) != 0) _exit(126);
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(setup.out_fd, STDOUT_FILENO) < 0) {
    _exit(126);
  }
  if (setup.file_size_limit > 0) {
    const rlimit limit = {setup.file_size_limit, setup.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  ExecCommand(command);
}

// Starts the tool as a child, by vfork: the parent's pages are neither
// copied nor marked to be, which a fork of a test holding megabytes of
// packages would cost at every run.
pid_t SpawnTool(const ToolCommand& command, const ChildSetup& setup) {
  const pid_t child = vfork();
  if (child == 0) StartTool(command, setup);
  return child;
}

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

ToolRun RunToolOnce(const std::vector<std::string>& arguments, const RunOptions& options) {
  int pipe_fds[2] = {-1, -1};
  int out_fd;
  if (options.stdout_reader_gone) {
    int gone[2];
    if (pipe(gone) != 0) throw std::runtime_error("pipe failed");
    close(gone[0]);
    out_fd = gone[1];
  } else if (options.stdout_path.empty()) {
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    out_fd = pipe_fds[1];
  } else {
    out_fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0) throw std::runtime_error("can't open " + options.stdout_path);
  }
  std::vector<std::string> environment = options.environment;
  if (options.preload_faults) {
    // An emulated tool gets the library from qemu, inside the emulation:
    // preloaded into the runner's shell or into qemu, it would fail their
    // calls instead of the tool's.
    environment.push_back(TestingEmulatedTool() ? "QEMU_SET_ENV=LD_PRELOAD=" FAULT_INJECT_PATH
                                                : "LD_PRELOAD=" FAULT_INJECT_PATH);
  }
  const ToolCommand command = CommandForTool(options.wrapper, arguments, {}, environment);
  const ChildSetup setup = {options.directory.empty() ? nullptr : options.directory.c_str(), out_fd, pipe_fds[0],
                            static_cast<rlim_t>(std::max(options.file_size_limit, 0L))};
  const pid_t child = SpawnTool(command, setup);
  if (child < 0) throw std::runtime_error("vfork failed");
  close(out_fd);

  ToolRun run;
  const double deadline = Now() + options.timeout_seconds;
  if (pipe_fds[0] >= 0) {
    char chunk[4096];
    for (;;) {
      const int left_ms = static_cast<int>((deadline - Now()) * 1000);
      if (left_ms <= 0) {
        run.timed_out = true;
        break;
      }
      pollfd poll_fd = {pipe_fds[0], POLLIN, 0};
      if (poll(&poll_fd, 1, left_ms) <= 0) continue;
      const ssize_t count = read(pipe_fds[0], chunk, sizeof chunk);
      if (count <= 0) break;
      run.out.append(chunk, static_cast<size_t>(count));
    }
    close(pipe_fds[0]);
  }
  // A tool still running at the deadline is killed, not waited for.
  int wait_status = 0;
  while (waitpid(child, &wait_status, WNOHANG) != child) {
    if (run.timed_out || Now() > deadline) {
      run.timed_out = true;
      kill(child, SIGKILL);
      waitpid(child, &wait_status, 0);
      break;
    }
    usleep(1000);
  }
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
  return run;
}

// Whether wine itself, not the Windows tool, failed the run. Now and then,
// with a few wine programs running at once, wine64 ends without having run
// the program (no output, status 1), or glibc's loader fails an assertion
// as wine64 exits ("Inconsistency detected by ld.so", status 127). The
// tool never ends silently with a pipe for its output (the banner comes
// first) and never with status 127.
bool WineFailedTheRun(const ToolRun& run, const RunOptions& options) {
  if (!TestingWindowsTool() || tool_runner.empty() || runner_emulates) return false;
  if (run.timed_out || run.signal != 0 || !options.stdout_path.empty() || options.stdout_reader_gone ||
      !options.wrapper.empty()) {
    return false;
  }
  return run.status == 127 || (run.out.empty() && run.status != 0);
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& arguments, const RunOptions& options) {
  ToolRun run = RunToolOnce(arguments, options);
  // Run again where wine failed: a fault of the tool's own shows the same
  // way each time, and fails the test on the last run.
  for (int again = 1; again <= 2 && WineFailedTheRun(run, options); ++again) {
    fprintf(stderr, "wine failed to run the tool (status %d, %zu bytes of output): running it again\n", run.status,
            run.out.size());
    run = RunToolOnce(arguments, options);
  }
  return run;
}

TerminalRun RunInTerminal(const std::vector<std::string>& arguments, const std::string& directory,
                          const TerminalOptions& options) {
  const ToolCommand command = CommandForTool({}, arguments, options.launcher, {});
  int terminal;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) throw std::runtime_error("forkpty failed");
  if (child == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    if (!options.input_path.empty()) {
      const int input = open(options.input_path.c_str(), O_RDONLY);
      if (input < 0 || dup2(input, STDIN_FILENO) < 0) _exit(126);
    }
    ExecCommand(command);
  }
  const std::string& text = options.text;
  TerminalRun result;
  std::string shown;
  const double deadline = Now() + options.timeout_seconds;
  double type_at = 0;
  int wait_status = 0;
  bool ended = false;
  double ended_at = 0;
  for (;;) {
    const int left_ms = static_cast<int>((deadline - Now()) * 1000);
    if (left_ms <= 0) {
      result.run.timed_out = true;
      break;
    }
    pollfd poll_fd = {terminal, POLLIN, 0};
    if (poll(&poll_fd, 1, std::min(left_ms, 50)) > 0) {
      char chunk[4096];
      const ssize_t count = read(terminal, chunk, sizeof chunk);
      // The terminal is gone once the tool, and all it started, have ended.
      if (count <= 0) break;
      shown.append(chunk, static_cast<size_t>(count));
    }
    if (!text.empty() && !result.showed_text && TerminalText(shown).find(text) != std::string::npos) {
      result.showed_text = true;
      type_at = Now() + 0.5;
    }
    if (!ended && waitpid(child, &wait_status, WNOHANG) == child) {
      ended = true;
      ended_at = Now();
    }
    // What the tool started may hold the terminal after it: what it wrote
    // is read by then.
    if (ended && Now() > ended_at + 1) break;
    if (type_at > 0 && Now() >= type_at) {
      result.waited = !ended;
      if (write(terminal, "x", 1) != 1) break;
      type_at = 0;
    }
  }
  close(terminal);
  if (!ended) {
    if (result.run.timed_out) kill(child, SIGKILL);
    waitpid(child, &wait_status, 0);
  }
  if (WIFEXITED(wait_status)) result.run.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.run.signal = WTERMSIG(wait_status);
  result.run.out = TerminalText(shown);
  return result;
}

std::string TerminalText(const std::string& bytes) {
  std::string text;
  for (size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] == '\r') continue;
    if (bytes[at] == '\x1b' && at + 1 < bytes.size() && bytes[at + 1] == '[') {
      // Parameters and intermediates, up to the final byte, from '@' on. A
      // cursor moved forward over blanks shows them.
      const size_t parameters = at + 2;
      at = parameters;
      while (at < bytes.size() && (bytes[at] < '@' || bytes[at] > '~')) ++at;
      if (at < bytes.size() && bytes[at] == 'C') {
        const std::string count = bytes.substr(parameters, at - parameters);
        text.append(count.empty() ? 1 : std::stoul(count), ' ');
      }
      continue;
    }
    if (bytes[at] == '\x1b' && at + 1 < bytes.size() && bytes[at + 1] == ']') {
      at = bytes.find('\a', at);
      if (at == std::string::npos) break;
      continue;
    }
    text += bytes[at];
  }
  return text;
}
