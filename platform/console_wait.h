// Whether a run waits for a key before it ends: on Windows, a program
// started from Explorer (a package dropped on it, or a double click) gets a
// console window of its own, which closes the moment the program ends, and
// takes what it showed with it. Such a run waits; every other run, from a
// prompt, a script, a pipe or a file, ends at once, as it always has.
#pragma once

#include <cstdint>

// What a run sees of its console as it ends.
struct ConsoleAtExit {
  // The processes attached to the console, this one among them; 0 without
  // a console.
  uint32_t processes;
  // Whether standard input and standard output are the console itself, not
  // a file, a pipe or NUL.
  bool input_is_console;
  bool output_is_console;
  // Whether the console has a window: a console made hidden has none.
  bool has_window;
};

// The console is this run's alone, shown in a window, and a key pressed
// there reaches the run: no one else will keep the window open, and someone
// can close it.
constexpr bool WaitsForAKey(const ConsoleAtExit& console) {
  return console.processes == 1 && console.input_is_console && console.output_is_console &&
         console.has_window;
}
