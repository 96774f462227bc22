/*
 * Sends console text straight to the descriptors with write(2), past the stdio buffers, so nothing
 * is left in memory when the process dies.
 */
#include "common/console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace nimbulon {

namespace {

void write_all(int fd, std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;  // a closed or missing console drops the line
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Text and newline are joined first, so one write call is asked to carry both and lines from
// several threads are less likely to mix.
void write_line(int fd, std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    write_all(fd, line);
}

}  // namespace

void console_line(std::string_view text) {
    write_line(STDOUT_FILENO, text);
}
void console_error_line(std::string_view text) {
    write_line(STDERR_FILENO, text);
}
void console_lines(std::string_view lines) {
    write_all(STDOUT_FILENO, lines);
}

void ignore_sigpipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace nimbulon
