#include "platform/program_start.h"

#include "platform/files.h"
#include "platform/linux/system.h"
#include "platform/processes.h"
#include "platform/result.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

const bool running_program_holds_its_folder = false;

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

struct standard_handles_only::handle_list {};

standard_handles_only::standard_handles_only() = default;
standard_handles_only::~standard_handles_only() = default;

start_details standard_handles_only::narrow(start_details given)
{
    return given;
}

void keep_inherited_handles()
{
    // One system call where the kernel has it (5.11), else each descriptor
    // that the process holds.
    constexpr unsigned int close_range_cloexec = 1U << 2U; // CLOSE_RANGE_CLOEXEC
    if (::syscall(SYS_close_range, 3U, ~0U, close_range_cloexec) == 0) {
        return;
    }
    DIR *const listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) {
        return;
    }
    const int own = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) {
            continue;
        }
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
        }
    }
    ::closedir(listing);
}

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

std::string windows_installer_path()
{
    return {};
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

} // namespace platform
