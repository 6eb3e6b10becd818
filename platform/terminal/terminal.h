// Facts about, and quiet input from, the terminal a command-line program runs
// on. Programs above platform/ use this instead of the terminal calls
// themselves.
#pragma once

#include <optional>
#include <string>

namespace quill::platform::terminal {

// Descriptor numbers of the three standard streams.
inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

// True when fd refers to a terminal (not a file, pipe or socket).
bool is_terminal(int fd);

// Width of the terminal behind fd in columns; fallback when fd is not a
// terminal or reports an implausibly narrow width (20 columns or fewer),
// which some serial consoles and emulators do before they are sized.
int columns(int fd, int fallback = 80);

// Shows prompt on the terminal at tty_path and reads one line from it with
// echo off, the line ending not included. The newline alone is echoed so
// the cursor moves on. Echo is restored on every way out, including an
// interrupt, hang-up, quit or termination signal during the read: the
// terminal is put back first, then the signal takes its usual course. A
// signal the program ignores stays ignored. nullopt when there is no such
// terminal or a signal ended the read. One call at a time per process.
// The caller owns the returned secret and should wipe it after use.
std::optional<std::string> read_line_without_echo(const std::string& prompt,
                                                  const char* tty_path = "/dev/tty");

}  // namespace quill::platform::terminal
