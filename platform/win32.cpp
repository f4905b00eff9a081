// The platform on Windows, through the Win32 API: file names in UTF-16, the
// console in bytes.
#include <windows.h>

#include <iterator>

#include "platform/command_line.h"
#include "platform/console_wait.h"
#include "platform/file_identity.h"
#include "platform/platform.h"

namespace {

// The program's file name, for the failure report.
std::string program_name = "Sonorift.exe";

// Whether the marker goes to a console that doesn't show 0xFE as the small
// square, and so is written in UTF-16.
bool marker_in_utf16 = false;

// The line shown where the run waits for a key before its window closes,
// and whether the console's last line was left open (it was written
// without a line end): the prompt then goes on a line of its own.
std::string closing_prompt;
bool console_line_open = false;

HANDLE Handle(File file) { return reinterpret_cast<HANDLE>(file.handle); }

HANDLE StandardOutput() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool OpenExisting(const NativeName& name, DWORD access, DWORD disposition, File* file) {
  const HANDLE handle = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

// A name in the ANSI code page, as GetCommandLineA gives it: a character
// the code page lacks becomes its best fit or '?'.
std::string InAnsiCodePage(const std::wstring& name) {
  if (name.empty()) return "";
  const int length = static_cast<int>(name.size());
  const int size = WideCharToMultiByte(CP_ACP, 0, name.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string(name.size(), '?');
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, name.data(), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

// Reads and writes take at most this much at once (a DWORD count).
constexpr size_t MaxTransfer = 0x7FFFFFFF;

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// A frame of its own, left by a return: the stack protection checks its
// guard there. Inlined into ExitWithStatus, which never returns, a write
// past the array would go unchecked.
[[gnu::noinline]] ConsoleAtExit ConsoleNow() {
  // Room for two tells one process from more: with more, the count comes
  // back and nothing is written. The room is the array's own length.
  DWORD processes[2];
  return {GetConsoleProcessList(processes, static_cast<DWORD>(std::size(processes))),
          IsConsole(GetStdHandle(STD_INPUT_HANDLE)),
          IsConsole(StandardOutput()), GetConsoleWindow() != nullptr};
}

// Shows the closing prompt and waits for a key, as the console's own
// "pause" does: a key pressed down, not Shift, Ctrl or Alt alone. Gives
// false when the prompt can't be shown or the console can't be read.
bool ShowPromptAndWaitForAKey() {
  if (console_line_open && !WriteToConsole("\r\n")) return false;
  if (!WriteToConsole(closing_prompt)) return false;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Keys pressed while the run went on were not an answer; keys come
  // whole, without the line editing that waits for Enter.
  if (!FlushConsoleInputBuffer(input) || !SetConsoleMode(input, 0)) return false;
  for (;;) {
    INPUT_RECORD record;
    DWORD count;
    if (!ReadConsoleInputW(input, &record, 1, &count) || count == 0) return false;
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    switch (record.Event.KeyEvent.wVirtualKeyCode) {
      case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
      case VK_LWIN: case VK_RWIN:
        continue;
      default:
        return true;
    }
  }
}

}  // namespace

void StartUp(int, char**, std::string_view prompt) {
  closing_prompt = prompt;
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    const std::string full(path, length);
    program_name = full.substr(full.find_last_of("\\/:") + 1);
  }
  DWORD mode;
  const HANDLE output = StandardOutput();
  marker_in_utf16 = GetConsoleMode(output, &mode) && GetConsoleOutputCP() != 437;
}

std::vector<NativeName> CommandLineArguments(int, char**) {
  // The UTF-16 command line, which holds every name as it is; the ANSI one
  // would have put a '?' for each character outside its code page.
  std::vector<std::wstring> words = SplitCommandLine(std::wstring_view(GetCommandLineW()));
  if (!words.empty()) words.erase(words.begin());
  return words;
}

std::string ShownName(const NativeName& name) { return InAnsiCodePage(name); }

int LastError() { return static_cast<int>(GetLastError()); }

bool OpenForReading(const NativeName& name, File* file) {
  // A directory can't be opened this way: CreateFileW refuses it with
  // "access denied".
  return OpenExisting(name, GENERIC_READ, OPEN_EXISTING, file);
}

bool OpenForWriting(const NativeName& name, File* file) {
  return OpenExisting(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, file);
}

bool IsSameFile(File a, File b, bool* same) {
  BY_HANDLE_FILE_INFORMATION info_a;
  BY_HANDLE_FILE_INFORMATION info_b;
  if (!GetFileInformationByHandle(Handle(a), &info_a)) return false;
  if (!GetFileInformationByHandle(Handle(b), &info_b)) return false;
  const auto identity = [](const BY_HANDLE_FILE_INFORMATION& info) {
    return WindowsFileIdentity(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
  };
  *same = identity(info_a) == identity(info_b);
  return true;
}

bool TruncateFile(File file) {
  LARGE_INTEGER start;
  start.QuadPart = 0;
  return SetFilePointerEx(Handle(file), start, nullptr, FILE_BEGIN) &&
         SetEndOfFile(Handle(file));
}

int64_t ReadFromFile(File file, void* buffer, size_t size) {
  DWORD count;
  const DWORD wanted = static_cast<DWORD>(size < MaxTransfer ? size : MaxTransfer);
  if (!ReadFile(Handle(file), buffer, wanted, &count, nullptr)) return -1;
  return count;
}

int64_t WriteToFile(File file, const void* buffer, size_t size) {
  DWORD count;
  const DWORD wanted = static_cast<DWORD>(size < MaxTransfer ? size : MaxTransfer);
  if (!WriteFile(Handle(file), buffer, wanted, &count, nullptr)) return -1;
  if (count == 0) {
    // A write that stores nothing would make the caller's loop spin.
    SetLastError(ERROR_WRITE_FAULT);
    return -1;
  }
  return count;
}

bool FilePosition(File file, int64_t* position) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  LARGE_INTEGER current;
  if (!SetFilePointerEx(Handle(file), zero, &current, FILE_CURRENT)) return false;
  *position = current.QuadPart;
  return true;
}

bool SetFilePosition(File file, int64_t offset) {
  LARGE_INTEGER target;
  target.QuadPart = offset;
  return SetFilePointerEx(Handle(file), target, nullptr, FILE_BEGIN) != 0;
}

bool FileSize(File file, int64_t* size) {
  LARGE_INTEGER bytes;
  if (!GetFileSizeEx(Handle(file), &bytes)) return false;
  *size = bytes.QuadPart;
  return true;
}

bool CloseFile(File file) { return CloseHandle(Handle(file)) != 0; }

bool WriteToConsole(std::string_view text) {
  const HANDLE output = StandardOutput();
  if (output == nullptr || output == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  while (!text.empty()) {
    DWORD written;
    if (!WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      return false;
    }
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    console_line_open = text[written - 1] != '\n';
    text.remove_prefix(written);
  }
  return true;
}

bool WriteMarkerToConsole() {
  if (!marker_in_utf16) return WriteToConsole("\xFE");
  DWORD written;
  if (!WriteConsoleW(StandardOutput(), L"\x25A0", 1, &written, nullptr)) return false;
  console_line_open = true;
  return true;
}

void ExitWithStatus(int status) {
  // Whatever the wait gives, the status is the one the run decided.
  if (WaitsForAKey(ConsoleNow())) ShowPromptAndWaitForAKey();
  ExitProcess(static_cast<UINT>(status));
}

std::string ProgramName() { return program_name; }

uint32_t CodeOffsetInImage(const void* address) {
  const HMODULE image = GetModuleHandleA(nullptr);
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) -
                               reinterpret_cast<uintptr_t>(image));
}

std::string ErrorText(int code) {
  switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(code);
  }
}
