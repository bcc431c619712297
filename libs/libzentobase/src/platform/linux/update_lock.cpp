#include "platform/update_lock.h"

#include "platform/files.h"
#include "platform/linux/system.h"
#include "platform/result.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char *lock_name = "updater.lock";

// The whole file, for a lock of the open file: it goes with the last
// descriptor of that open file, and another process can ask about it.
struct flock whole_file(short type)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    return range;
}

int lock_retrying(int fd, int command, struct flock &range)
{
    int result = -1;
    do {
        result = ::fcntl(fd, command, &range);
    } while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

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
    // A lock file that an earlier run under a strict umask left without its
    // owner's rights could not be opened again: it gets them back first,
    // reached without following a link.
    if (const int path_fd = openat_retrying(folder, lock_name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0); path_fd >= 0) {
        struct stat status {};
        if (::fstat(path_fd, &status) == 0 && S_ISREG(status.st_mode)) {
            make_owner_only(path_fd, 0600);
        }
        ::close(path_fd);
    }
    // No link is followed at the lock file, and a FIFO put there cannot hold
    // up the start. Writable: a write lock asks for it.
    const int fd = openat_retrying(folder, lock_name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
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
    struct flock range = whole_file(F_WRLCK);
    if (lock_retrying(fd, F_OFD_SETLK, range) != 0) {
        if (errno == EAGAIN || errno == EACCES) {
            return update_lock();
        }
        return last_error();
    }
    return lock;
}

result<bool> update_lock_held(const folder_handle &data_folder)
{
    if (!data_folder.is_open()) {
        return failure{ENOENT};
    }
    const int fd = openat_retrying(static_cast<int>(data_folder.native()), lock_name,
                                   O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) {
        // Every holder makes the file first.
        if (errno == ENOENT) {
            return false;
        }
        return last_error();
    }
    const update_lock file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return last_error();
    }
    if (!S_ISREG(status.st_mode)) {
        return failure{EINVAL};
    }
    // Any holder's write lock stands in the way of a read lock.
    struct flock range = whole_file(F_RDLCK);
    if (lock_retrying(fd, F_OFD_GETLK, range) != 0) {
        return last_error();
    }
    return range.l_type != F_UNLCK;
}

} // namespace platform
