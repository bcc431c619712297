#include "platform/files.h"

#include "platform/linux/system.h"
#include "platform/result.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

// A single name inside a folder, never a path that could leave it.
bool plain_name(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
           && name.find('\0') == std::string::npos;
}

result<int> open_log_file_at(int folder, const char *name)
{
    // No link is followed at the last component, and a FIFO without a reader
    // fails at once instead of blocking the program until one comes.
    constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    bool created = true;
    int fd = openat_retrying(folder, name, flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = openat_retrying(folder, name, flags, 0);
    }
    if (fd < 0) {
        return last_error();
    }
    struct stat status {};
    // A FIFO with a reader, a device or a second name of a file elsewhere
    // would let someone else choose where the log goes; a file of another
    // user, or one that others may write, would let them read or forge it.
    const bool own_regular_file = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink <= 1
                                  && (created
                                      || (status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0));
    const int status_flags = own_regular_file ? ::fcntl(fd, F_GETFL) : -1;
    // The umask could leave a new file readable by others; its mode is set outright.
    if (!own_regular_file) {
        ::close(fd);
        return failure{EPERM};
    }
    if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0
        || (created && ::fchmod(fd, 0600) != 0)) {
        const failure failed = last_error();
        ::close(fd);
        return failed;
    }
    return fd;
}

// The content of an open file that must be a regular one of at most limit bytes.
result<std::string> read_regular_file(int fd, std::size_t limit)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return last_error();
    }
    if (!S_ISREG(status.st_mode)) {
        return failure{EINVAL};
    }
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > limit) {
        return failure{EFBIG};
    }
    std::string content(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        const ssize_t count = ::read(fd, content.data() + got, content.size() - got);
        if (count > 0) {
            got += static_cast<std::size_t>(count);
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            return last_error();
        }
    }
    content.resize(got);
    return content;
}

} // namespace

result<int> open_log_file(const std::string &utf8_path)
{
    return open_log_file_at(AT_FDCWD, utf8_path.c_str());
}

result<int> open_log_file(const folder_handle &folder, const std::string &utf8_name)
{
    if (!folder.is_open()) {
        return failure{EBADF};
    }
    if (!plain_name(utf8_name)) {
        return failure{EINVAL};
    }
    return open_log_file_at(static_cast<int>(folder.native()), utf8_name.c_str());
}

void folder_traits::close(std::intptr_t native) noexcept
{
    ::close(static_cast<int>(native));
}

result<folder_handle> open_folder(const std::string &utf8_path)
{
    const int fd = open_retrying(utf8_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        return last_error();
    }
    return folder_handle(fd, utf8_path);
}

result<folder_handle> open_private_folder(const folder_handle &parent, const std::string &utf8_name)
{
    if (!parent.is_open()) {
        return failure{EBADF};
    }
    if (!plain_name(utf8_name)) {
        return failure{EINVAL};
    }
    const int parent_fd = static_cast<int>(parent.native());
    // Made with the owner's bits only (the umask can take more away, not
    // add), so that a new folder is never open to others, not even until its
    // mode is set. Another run may have made it meanwhile.
    if (::mkdirat(parent_fd, utf8_name.c_str(), 0700) != 0 && errno != EEXIST) {
        return last_error();
    }
    // Reached as a path first, which asks for no right on the folder: one
    // that a run under a strict umask left without its owner's rights gets
    // them back before it is opened. A link there fails (ELOOP, ENOTDIR),
    // and so does anything but a folder.
    const int path_fd =
        openat_retrying(parent_fd, utf8_name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (path_fd < 0) {
        return last_error();
    }
    make_owner_only(path_fd, 0700);
    const int fd = openat_retrying(path_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    const failure open_failed = last_error();
    ::close(path_fd);
    if (fd < 0) {
        return open_failed;
    }
    const std::string &parent_path = parent.utf8_path();
    return folder_handle(fd, parent_path.ends_with('/') ? parent_path + utf8_name : parent_path + '/' + utf8_name);
}

result<folder_handle> open_existing_folder(const folder_handle &parent, const std::string &utf8_name)
{
    if (!parent.is_open()) {
        return failure{EBADF};
    }
    if (!plain_name(utf8_name)) {
        return failure{EINVAL};
    }
    const int fd = openat_retrying(static_cast<int>(parent.native()), utf8_name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        return last_error();
    }
    const std::string &parent_path = parent.utf8_path();
    return folder_handle(fd, parent_path.ends_with('/') ? parent_path + utf8_name : parent_path + '/' + utf8_name);
}

result<void> remove_file(const folder_handle &folder, const std::string &utf8_name)
{
    if (!folder.is_open()) {
        return failure{EBADF};
    }
    if (!plain_name(utf8_name)) {
        return failure{EINVAL};
    }
    if (::unlinkat(static_cast<int>(folder.native()), utf8_name.c_str(), 0) != 0) {
        return last_error();
    }
    return {};
}

result<void> replace_file(const folder_handle &folder, const std::string &utf8_name, std::string_view bytes)
{
    if (!folder.is_open()) {
        return failure{EBADF};
    }
    if (!plain_name(utf8_name)) {
        return failure{EINVAL};
    }
    const int folder_fd = static_cast<int>(folder.native());
    // Hidden, and left over only by a run that was killed while writing.
    const std::string temporary = '.' + utf8_name + ".tmp";
    ::unlinkat(folder_fd, temporary.c_str(), 0);
    const int fd = openat_retrying(folder_fd, temporary.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        return last_error();
    }
    // The umask may have taken the owner's own bits away.
    const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, bytes) == bytes.size() && ::fsync(fd) == 0;
    const failure write_failure = last_error();
    ::close(fd);
    if (!written) {
        ::unlinkat(folder_fd, temporary.c_str(), 0);
        return write_failure;
    }
    if (::renameat(folder_fd, temporary.c_str(), folder_fd, utf8_name.c_str()) != 0) {
        const failure failed = last_error();
        ::unlinkat(folder_fd, temporary.c_str(), 0);
        return failed;
    }
    return {};
}

result<void> overwrite_file(const folder_handle &folder, const std::string &utf8_name, std::string_view bytes)
{
    if (!folder.is_open()) {
        return failure{EBADF};
    }
    if (!plain_name(utf8_name)) {
        return failure{EINVAL};
    }
    const int fd = openat_retrying(static_cast<int>(folder.native()), utf8_name.c_str(),
                                   O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) {
        return last_error();
    }
    struct stat status {};
    bool written = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (!written) {
        ::close(fd);
        return failure{EINVAL};
    }
    // Taken before the first byte changes: a write that ran out of room half
    // way would leave neither the old content nor the new.
    if (!bytes.empty()) {
        const int allocated = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
        if (allocated != 0) {
            ::close(fd);
            return failure{static_cast<error_number>(allocated)};
        }
    }
    written = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())
              && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
    const failure write_failure = last_error();
    ::close(fd);
    if (!written) {
        return write_failure;
    }
    return {};
}

result<std::string> read_file(const folder_handle &folder, const std::string &utf8_name, std::size_t limit)
{
    if (!folder.is_open()) {
        return failure{EBADF};
    }
    if (!plain_name(utf8_name)) {
        return failure{EINVAL};
    }
    // A FIFO put there fails at once instead of waiting for a writer.
    const int fd = openat_retrying(static_cast<int>(folder.native()), utf8_name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) {
        return last_error();
    }
    result<std::string> content = read_regular_file(fd, limit);
    ::close(fd);
    return content;
}

namespace {

using folder_listing = std::unique_ptr<DIR, int (*)(DIR *)>;

// A reading of the open folder's entries. A reading of its own: a duplicated
// descriptor would share the folder's read position with every other listing.
result<folder_listing> open_listing(const folder_handle &folder)
{
    if (!folder.is_open()) {
        return failure{EBADF};
    }
    const int folder_fd =
        openat_retrying(static_cast<int>(folder.native()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder_fd < 0) {
        return last_error();
    }
    // The stream owns the descriptor from here on.
    folder_listing listing(::fdopendir(folder_fd), &::closedir);
    if (!listing) {
        const failure failed = last_error();
        ::close(folder_fd);
        return failed;
    }
    return listing;
}

} // namespace

result<std::vector<folder_entry>> list_entries(const folder_handle &folder)
{
    result<folder_listing> listing = open_listing(folder);
    if (!listing) {
        return failure{listing.error()};
    }
    const int folder_fd = ::dirfd(listing->get());
    std::vector<folder_entry> entries;
    while (const dirent *entry = ::readdir(listing->get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        struct stat status {};
        entry_kind kind = entry_kind::other;
        if (::fstatat(folder_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            kind = S_ISREG(status.st_mode) ? entry_kind::file
                   : S_ISDIR(status.st_mode) ? entry_kind::folder
                                             : entry_kind::other;
        }
        entries.push_back({std::string(name), kind});
    }
    return entries;
}

result<std::vector<listed_file>> list_files(const folder_handle &folder,
                                            const std::function<bool(std::string_view)> &wanted)
{
    result<folder_listing> listing = open_listing(folder);
    if (!listing) {
        return failure{listing.error()};
    }
    const int folder_fd = ::dirfd(listing->get());
    std::vector<listed_file> files;
    while (const dirent *entry = ::readdir(listing->get())) {
        const std::string_view name(entry->d_name);
        // Hidden files (a dot first, "." and ".." with them) are not listed.
        if (entry->d_type == DT_DIR || name.starts_with('.') || !wanted(name)) {
            continue;
        }
        struct stat status {};
        if (::fstatat(folder_fd, entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        const auto since_epoch =
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
        files.push_back({std::string(name), std::chrono::floor<std::chrono::milliseconds>(since_epoch).count()});
    }
    return files;
}

result<folder_handle> open_folder_for_removal(const folder_handle &parent, const std::string &utf8_name)
{
    // Linux holds nothing for the removal: the folder is opened as it stands.
    return open_existing_folder(parent, utf8_name);
}

result<void> remove_folder(const folder_handle &parent, const std::string &utf8_name, folder_handle folder,
                           const std::vector<std::string> &utf8_files)
{
    if (!parent.is_open() || !folder.is_open()) {
        return failure{EBADF};
    }
    for (const std::string &name : utf8_files) {
        if (const result<void> removed = remove_file(folder, name); !removed) {
            return removed;
        }
    }
    folder = {};
    // A link put there meanwhile is no folder: it fails (ENOTDIR).
    if (::unlinkat(static_cast<int>(parent.native()), utf8_name.c_str(), AT_REMOVEDIR) != 0) {
        return last_error();
    }
    return {};
}

std::size_t write_all(int fd, std::string_view bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
        } else if (result == 0 || errno != EINTR) {
            break;
        }
    }
    return written;
}

bool same_output(int first_fd, int second_fd)
{
    struct stat first {};
    struct stat second {};
    return ::fstat(first_fd, &first) == 0 && ::fstat(second_fd, &second) == 0 && first.st_dev == second.st_dev
           && first.st_ino == second.st_ino;
}

result<void> cut_file_end(int fd, std::size_t count)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return last_error();
    }
    if (!S_ISREG(status.st_mode) || status.st_size < 0 || static_cast<std::size_t>(status.st_size) < count) {
        return failure{EINVAL};
    }
    const off_t length = status.st_size - static_cast<off_t>(count);
    int result = -1;
    do {
        result = ::ftruncate(fd, length);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return last_error();
    }
    return {};
}

void close_file(int fd)
{
    // Not retried on EINTR: Linux has released the descriptor either way.
    ::close(fd);
}

} // namespace platform
