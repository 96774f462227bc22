// The one console writer: each line goes out in a single write and is
// flushed; a closed or missing stdout never fails the program.
#pragma once

#include <string_view>

namespace nimbulon {

// Writes text + "\n" to standard output.
void console_line(std::string_view text);
// Writes whole lines, each ending in "\n", to standard output at once: for
// long listings, which a write per line would slow down.
void console_lines(std::string_view lines);
// Writes text + "\n" to standard error.
void console_error_line(std::string_view text);

// Makes writes to a closed pipe fail quietly instead of killing the process.
void ignore_sigpipe();

}  // namespace nimbulon
