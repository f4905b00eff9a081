// A Windows program of the tests: starts another in its own console with a
// key already waiting in the console's input, as if typed while that
// program ran, then leaves the console to it and ends with its status.
//   key_typed_ahead.exe PROGRAM [ARGUMENT ...]
// Under wine a key typed in the terminal reaches the console only once a
// program reads it, so a key typed ahead has to be put there this way. The
// program is started suspended and the console left before it goes on, so
// that it is the console's only process, as a run started from Explorer is.
#include <windows.h>

#include <string>

namespace {

// The command line after this program's own name.
std::wstring CommandLineAfterOwnName() {
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  for (; *line != 0 && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
    if (*line == L'"') quoted = !quoted;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

// A key pressed and let go, as the console records it.
bool TypeAKey(HANDLE input) {
  INPUT_RECORD records[2] = {};
  for (int i = 0; i < 2; ++i) {
    KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    records[i].EventType = KEY_EVENT;
    key.bKeyDown = i == 0;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = 'Y';
    key.uChar.UnicodeChar = L'y';
  }
  DWORD written = 0;
  return WriteConsoleInputW(input, records, 2, &written) && written == 2;
}

}  // namespace

int main() {
  std::wstring command = CommandLineAfterOwnName();
  if (command.empty()) return 120;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &process)) {
    return 121;
  }
  const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  const bool typed = input != INVALID_HANDLE_VALUE && TypeAKey(input);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!typed || !FreeConsole()) {
    TerminateProcess(process.hProcess, 122);
    return 122;
  }
  DWORD status = 123;
  if (ResumeThread(process.hThread) == static_cast<DWORD>(-1) ||
      WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.hProcess, &status)) {
    return 123;
  }
  return static_cast<int>(status);
}
