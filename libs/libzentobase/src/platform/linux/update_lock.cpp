#include "platform/update_lock.h"

#include "platform/files.h"
#include "platform/linux/system.h"
#include "platform/result.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

void update_lock_traits::close(std::intptr_t native) noexcept
{
    // Closing the only descriptor of the open file releases its lock.
    ::close(static_cast<int>(native));
}

result<update_lock> acquire_update_lock(const folder_handle &data_folder)
{
    if (!data_folder.is_open()) {
        return failure{ENOENT};
    }
    const int folder = static_cast<int>(data_folder.native());
    constexpr const char *name = "updater.lock";
    // A lock file that an earlier run under a strict umask left without its
    // owner's rights could not be opened again: it gets them back first,
    // reached without following a link.
    if (const int path_fd = openat_retrying(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0); path_fd >= 0) {
        struct stat status {};
        if (::fstat(path_fd, &status) == 0 && S_ISREG(status.st_mode)) {
            make_owner_only(path_fd, 0600);
        }
        ::close(path_fd);
    }
    // No link is followed at the lock file, and a FIFO put there cannot hold
    // up the start.
    const int fd = openat_retrying(folder, name, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                                   0600);
    if (fd < 0) {
        return last_error();
    }
    update_lock lock(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return failure{EINVAL};
    }
    // A new file has the umask's bits taken off.
    if (status.st_uid == ::geteuid() && (status.st_mode & 0777) != 0600) {
        ::fchmod(fd, (status.st_mode & 07000) | 0600);
    }
    int result = -1;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (errno == EWOULDBLOCK) {
            return update_lock();
        }
        return last_error();
    }
    return lock;
}

} // namespace platform
