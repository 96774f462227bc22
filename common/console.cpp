#include "common/console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace nimbulon {

namespace {

void write_all(int fd, std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a closed or missing console drops the line
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void console_line(std::string_view text) { write_all(STDOUT_FILENO, text); }
void console_error_line(std::string_view text) { write_all(STDERR_FILENO, text); }

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace nimbulon
