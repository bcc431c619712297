#pragma once

// What the Linux files of the platform layer share: the error of the call just
// made, opens retried when a signal interrupts them, the owner-only mode.

#include "platform/result.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

// The failure of the system call just made.
inline failure last_error()
{
    return {static_cast<error_number>(errno)};
}

inline int open_retrying(const char *path, int flags, mode_t mode)
{
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

inline int openat_retrying(int folder, const char *name, int flags, mode_t mode)
{
    int fd = -1;
    do {
        fd = ::openat(folder, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Gives a file or folder of this account exactly the owner-only mode wanted
// when it has another one, as a run under a strict umask leaves it (mode 000:
// no later run could open it). path_fd leads to the thing itself, opened
// without following a link; what belongs to another account stays as it is.
inline void make_owner_only(int path_fd, mode_t wanted)
{
    struct stat status {};
    if (::fstat(path_fd, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 0777) == wanted) {
        return;
    }
    // fchmod takes no path descriptor; its entry in /proc leads to the same
    // file or folder, whatever is at its name by now.
    ::chmod(("/proc/self/fd/" + std::to_string(path_fd)).c_str(), (status.st_mode & 07000) | wanted);
}

} // namespace platform
