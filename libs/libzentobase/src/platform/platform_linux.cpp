#include "platform/platform.h"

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
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

void debugger_output(const char16_t * /*text*/)
{
}

namespace {

int open_retrying(const char *path, int flags, mode_t mode)
{
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

int open_log_file(const std::string &utf8_path)
{
    // No link is followed at the last component, and a FIFO without a reader
    // fails at once instead of blocking the program until one comes.
    constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    bool created = true;
    int fd = open_retrying(utf8_path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open_retrying(utf8_path.c_str(), flags, 0);
    }
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    // A FIFO with a reader, a device or a second name of a file elsewhere
    // would let someone else choose where the log goes.
    const bool own_regular_file = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink <= 1;
    const int status_flags = own_regular_file ? ::fcntl(fd, F_GETFL) : -1;
    // The umask could leave a new file readable by others; its mode is set outright.
    if (!own_regular_file || status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0
        || (created && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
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

bool cut_file_end(int fd, std::size_t count)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0
        || static_cast<std::size_t>(status.st_size) < count) {
        return false;
    }
    const off_t length = status.st_size - static_cast<off_t>(count);
    int result = -1;
    do {
        result = ::ftruncate(fd, length);
    } while (result != 0 && errno == EINTR);
    return result == 0;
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

std::string executable_path()
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::optional<std::vector<listed_file>> list_files(const std::string &utf8_folder,
                                                   const std::function<bool(std::string_view)> &wanted)
{
    const int folder_fd = open_retrying(utf8_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder_fd < 0) {
        return std::nullopt;
    }
    // The stream owns the descriptor from here on.
    const std::unique_ptr<DIR, int (*)(DIR *)> folder(::fdopendir(folder_fd), &::closedir);
    if (!folder) {
        ::close(folder_fd);
        return std::nullopt;
    }
    std::vector<listed_file> files;
    while (const dirent *entry = ::readdir(folder.get())) {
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

opened_process open_process(std::uint32_t pid)
{
    opened_process opened;
    // No process has an id that a pid_t cannot hold.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        opened.outcome = opened_process::result::not_running;
        return opened;
    }
    // The system call itself: the C library's wrapper is younger than the
    // kernels that have it. The descriptor is always close-on-exec.
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U);
    if (fd >= 0) {
        opened.outcome = opened_process::result::opened;
        opened.handle = static_cast<process_handle>(fd);
    } else if (errno == ESRCH) {
        opened.outcome = opened_process::result::not_running;
    } else {
        opened.error = errno;
    }
    return opened;
}

void close_process(process_handle handle)
{
    ::close(static_cast<int>(handle));
}

console_attachment attach_console(console_request /*request*/)
{
    // A Linux program keeps the terminal or pipe of its parent for life.
    return {};
}

held_file hold_program_file(const std::string &utf8_path)
{
    // Non-blocking, so that a FIFO at the path is refused at once instead of
    // waiting for a writer.
    const int fd = open_retrying(utf8_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) {
        return no_held_file;
    }
    struct stat status {};
    const int status_flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status_flags < 0
        || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return no_held_file;
    }
    return fd;
}

std::ptrdiff_t read_held_file(held_file file, char *buffer, std::size_t size)
{
    ssize_t result = -1;
    do {
        result = ::read(static_cast<int>(file), buffer, size);
    } while (result < 0 && errno == EINTR);
    return result;
}

void release_held_file(held_file file)
{
    ::close(static_cast<int>(file));
}

std::string held_program_path(held_file file, const std::string & /*utf8_path*/)
{
    return "/proc/self/fd/" + std::to_string(file);
}

void exec_held_program(held_file file, char *const argv[], bool script)
{
    const int fd = static_cast<int>(file);
    // The interpreter of a script opens it again as /dev/fd/<n> after the exec,
    // which would have closed a close-on-exec descriptor by then.
    if (script) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) {
            ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
    }
    ::fexecve(fd, argv, environ);
}

std::string crash_reason(int exit_code)
{
    // The framework reports the number of the signal that ended the process.
    const char *const name = ::sigabbrev_np(exit_code);
    return name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(exit_code);
}

} // namespace platform
