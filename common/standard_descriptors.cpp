#include "common/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace nimbulon {

bool open_missing_standard_descriptors() {
    bool all_open = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is this one, as the ones below are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) {
            all_open = false;
            continue;
        }
        if (opened != fd) {
            if (::dup2(opened, fd) < 0) {
                all_open = false;
            }
            ::close(opened);
        }
    }
    return all_open;
}

}  // namespace nimbulon
