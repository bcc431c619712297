#include "platform/account.h"
#include "platform/standard_streams.h"
#include "platform/debugging.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/program_start.h"
#include "platform/result.h"
#include "platform/update_lock.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

const bool has_debugger_output = false;
const bool running_program_holds_its_folder = false;

void debugger_output(const char16_t * /*text*/)
{
}

namespace {

// The failure of the system call just made.
failure last_error()
{
    return {static_cast<error_number>(errno)};
}

int open_retrying(const char *path, int flags, mode_t mode)
{
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}


int openat_retrying(int folder, const char *name, int flags, mode_t mode)
{
    int fd = -1;
    do {
        fd = ::openat(folder, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A single name inside a folder, never a path that could leave it.
bool plain_name(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
           && name.find('\0') == std::string::npos;
}

// Gives a file or folder of this account exactly the owner-only mode wanted
// when it has another one, as a run under a strict umask leaves it (mode 000:
// no later run could open it). path_fd leads to the thing itself, opened
// without following a link; what belongs to another account stays as it is.
void make_owner_only(int path_fd, mode_t wanted)
{
    struct stat status {};
    if (::fstat(path_fd, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 0777) == wanted) {
        return;
    }
    // fchmod takes no path descriptor; its entry in /proc leads to the same
    // file or folder, whatever is at its name by now.
    ::chmod(("/proc/self/fd/" + std::to_string(path_fd)).c_str(), (status.st_mode & 07000) | wanted);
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

result<folder_handle> open_folder_for_removal(const folder_handle &parent, const std::string &utf8_name)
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

namespace {
void ignore_signal(int /*signal*/)
{
}
} // namespace

void survive_broken_pipes()
{
    // A handler rather than SIG_IGN: an ignored signal stays ignored across exec
    // and would reach the setup program and the relaunched application, while a
    // caught one is reset to the default there.
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

void console_stream_traits::close(std::intptr_t native) noexcept
{
    ::close(static_cast<int>(native));
}

namespace {

// Writes to fd until all of bytes went out, the stream would make the write
// wait (EAGAIN) or it fails; write_once gives the result of one system call.
template <typename Write>
stream_write write_until_full(std::string_view bytes, Write write_once)
{
    stream_write outcome;
    while (outcome.written < bytes.size()) {
        const ssize_t result = write_once(bytes.data() + outcome.written, bytes.size() - outcome.written);
        if (result > 0) {
            outcome.written += static_cast<std::size_t>(result);
        } else if (result < 0 && errno == EINTR) {
            continue;
        } else {
            outcome.would_wait = result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
    }
    return outcome;
}

} // namespace

stream_write console_stream::write(std::string_view bytes)
{
    struct stat status {};
    if (::fstat(m_fd, &status) != 0 || S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
        // A file makes nobody wait for a reader; a closed stream fails at once.
        return {write_all(m_fd, bytes), false};
    }
    if (S_ISSOCK(status.st_mode)) {
        return write_until_full(bytes, [this](const char *data, std::size_t size) {
            return ::send(m_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        });
    }
    // A pipe or terminal: reopened through /proc as an open file of its own,
    // which alone is non-blocking. Made again when the stream leads elsewhere.
    const auto device = static_cast<std::uint64_t>(status.st_dev);
    const auto inode = static_cast<std::uint64_t>(status.st_ino);
    if (!m_tried || device != m_device || inode != m_inode) {
        m_own.reset(open_retrying(("/proc/self/fd/" + std::to_string(m_fd)).c_str(),
                                  O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
        m_device = device;
        m_inode = inode;
        m_tried = true;
    }
    if (m_own.is_open()) {
        const int own = static_cast<int>(m_own.native());
        return write_until_full(bytes, [own](const char *data, std::size_t size) { return ::write(own, data, size); });
    }
    // None of its own (no /proc; a FIFO whose reader has gone): written only
    // when the stream has room, which a long line may still fill.
    pollfd ready{m_fd, POLLOUT, 0};
    int polled = -1;
    do {
        polled = ::poll(&ready, 1, 0);
    } while (polled < 0 && errno == EINTR);
    if (polled == 0) {
        return {0, true};
    }
    return {write_all(m_fd, bytes), false};
}

void reserve_standard_streams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

std::vector<std::string> utf8_arguments(int argc, char **argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

void enable_safe_search_mode()
{
}

bool debugger_present()
{
    std::ifstream status("/proc/self/status");
    constexpr std::string_view key = "TracerPid:";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) {
            const auto pid = line.find_first_not_of(" \t", key.size());
            return pid != std::string::npos && line[pid] != '0';
        }
    }
    return false;
}

void debug_break()
{
    if (debugger_present()) {
        std::raise(SIGTRAP);
    }
}

result<std::string> executable_path()
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return failure{static_cast<error_number>(error.value())};
    }
    return path.string();
}

result<std::string> account_home_folder()
{
    // The entry's strings live in the buffer, which may have to grow.
    std::vector<char> buffer(4096);
    for (;;) {
        passwd entry{};
        passwd *found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == EINTR) {
            continue;
        }
        if (error != 0) {
            return failure{static_cast<error_number>(error)};
        }
        // No entry for the user, or one without a home folder.
        if (found == nullptr || found->pw_dir == nullptr) {
            return failure{ENOENT};
        }
        return std::string(found->pw_dir);
    }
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

result<process_handle> open_process(std::uint32_t pid)
{
    // No process has an id that a pid_t cannot hold.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return process_handle();
    }
    // The system call itself: the C library's wrapper is younger than the
    // kernels that have it. The descriptor is always close-on-exec.
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U);
    if (fd >= 0) {
        return process_handle(static_cast<std::intptr_t>(fd));
    }
    if (errno == ESRCH) {
        return process_handle();
    }
    return last_error();
}

void process_traits::close(std::intptr_t native) noexcept
{
    ::close(static_cast<int>(native));
}

bool process_running(const process_handle &process)
{
    // A process descriptor polls readable once the process has ended.
    pollfd watched{static_cast<int>(process.native()), POLLIN, 0};
    int ready = -1;
    do {
        ready = ::poll(&watched, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

console_attachment attach_console(console_request /*request*/)
{
    // A Linux program keeps the terminal or pipe of its parent for life.
    return {};
}

namespace {

// A private memory file that may be executed. MFD_EXEC is asked for where the
// kernel knows it, since a system that makes memory files non-executable by
// default would refuse to start the copy otherwise.
int create_executable_memory_file()
{
    constexpr unsigned int allow_exec = 0x0010U; // MFD_EXEC, newer than the C library's headers
    const int fd = ::memfd_create("setup", MFD_CLOEXEC | MFD_ALLOW_SEALING | allow_exec);
    if (fd >= 0 || errno != EINVAL) {
        return fd;
    }
    return ::memfd_create("setup", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

} // namespace

void held_file_traits::close(std::intptr_t native) noexcept
{
    ::close(static_cast<int>(native));
}

result<program_reader> open_program_file(const std::string &utf8_path)
{
    // Non-blocking, so that a FIFO at the path is refused at once instead of
    // waiting for a writer.
    held_file source(open_retrying(utf8_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
    if (!source.is_open()) {
        return last_error();
    }
    const int fd = static_cast<int>(source.native());
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return last_error();
    }
    if (!S_ISREG(status.st_mode)) {
        return failure{EINVAL};
    }
    const int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        return last_error();
    }
    // Anyone who may write the file could change it between the check and the
    // start: the bytes are copied into a sealed private memory file as they
    // are read, and only that copy is started.
    held_file copy(create_executable_memory_file());
    if (!copy.is_open()) {
        return last_error();
    }
    return program_reader(std::move(source), std::move(copy), static_cast<std::uint64_t>(status.st_size));
}

result<void> program_reader::startable() const
{
    const int fd = static_cast<int>(m_file.native());
    // The start of the copy would not ask: the file itself has to pass what
    // execve asks of it, for the effective user. Through /proc, since the C
    // library takes no AT_EMPTY_PATH here on kernels before 5.8.
    if (::faccessat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), X_OK, AT_EACCESS) != 0) {
        return last_error();
    }
    struct statvfs volume {};
    if (::fstatvfs(fd, &volume) != 0) {
        return last_error();
    }
    if ((volume.f_flag & ST_NOEXEC) != 0) {
        return failure{EACCES};
    }
    return {};
}

result<std::size_t> program_reader::read(char *buffer, std::size_t size)
{
    ssize_t got = -1;
    do {
        got = ::read(static_cast<int>(m_file.native()), buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return last_error();
    }
    const auto count = static_cast<std::size_t>(got);
    if (write_all(static_cast<int>(m_copy.native()), std::string_view(buffer, count)) != count) {
        return last_error();
    }
    return count;
}

result<held_file> program_reader::hold()
{
    const int copy = static_cast<int>(m_copy.native());
    constexpr int seals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
    if (::fcntl(copy, F_ADD_SEALS, seals) != 0) {
        return last_error();
    }
    // The system starts no file that is open for writing anywhere: the copy is
    // held through a descriptor of its own that only reads.
    held_file reader(open_retrying(("/proc/self/fd/" + std::to_string(copy)).c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (!reader.is_open()) {
        return last_error();
    }
    m_copy.reset();
    m_file.reset();
    return reader;
}

std::string held_program_path(const held_file &file, const std::string & /*utf8_path*/)
{
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(file.native());
}

void exec_held_program(const held_file &file, char *const argv[], const char *script_path)
{
    // The descriptor stays close-on-exec: a script's interpreter opens the
    // copy through this process's own descriptor, which the updater holds
    // until the setup has ended, so that nothing the script starts inherits it.
    if (script_path != nullptr) {
        ::execve(script_path, argv, environ);
        return;
    }
    ::fexecve(static_cast<int>(file.native()), argv, environ);
}

std::string crash_reason(int exit_code)
{
    // The framework reports the number of the signal that ended the process.
    const char *const name = ::sigabbrev_np(exit_code);
    return name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(exit_code);
}

std::string windows_installer_path()
{
    return {};
}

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

std::string system_error_text(error_number code)
{
    return std::generic_category().message(static_cast<int>(code));
}

result<void> check_start(const std::string & /*utf8_program*/, const std::string & /*utf8_parameters*/)
{
    // The framework's text already carries the errno of the failed exec.
    return {};
}

std::string startable_path(const std::string &utf8_path)
{
    return utf8_path;
}

result<process_handle> start_elevated(const std::string & /*utf8_program*/, const std::string & /*utf8_parameters*/)
{
    // No shell verb asks for rights here: a setup that needs them fails to start.
    return failure{ENOSYS};
}

result<std::uint32_t> process_exit_code(const process_handle & /*process*/)
{
    return failure{ENOSYS};
}

} // namespace platform
