#include "platform/program_start.h"

#include "platform/files.h"
#include "platform/linux/system.h"
#include "platform/processes.h"
#include "platform/result.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// The program as execve takes it: a name without "/" is looked up in PATH as
// the shell does; empty when it is found nowhere.
std::string program_in_path(const std::string &program)
{
    if (program.empty() || program.find('/') != std::string::npos) {
        return program;
    }
    const char *const path = std::getenv("PATH");
    const std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string_view folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + '/' + program;
        struct stat status {};
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)
            && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

// This process's environment with the "NAME=value" entries of variables in
// place of those of the same names.
std::vector<std::string> environment_with(const std::vector<std::string> &variables)
{
    const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view own(*entry);
        const bool replaced = std::ranges::any_of(
            variables, [&](const std::string &variable) { return name_of(variable) == name_of(own); });
        if (!replaced) {
            environment.emplace_back(own);
        }
    }
    environment.insert(environment.end(), variables.begin(), variables.end());
    return environment;
}

std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> result;
    result.reserve(texts.size() + 1);
    for (std::string &text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// In the second child, after fork: only calls that are safe there. The
// reason of a failed start goes to report.
[[noreturn]] void run_program(const char *executable, char *const argv[], char *const envp[], const char *folder,
                              int report)
{
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across exec: this process ignores
    // SIGPIPE, the program must not. What the parent of this process ignored
    // is passed on, as the framework's start does.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    ::sigaction(SIGPIPE, &default_action, nullptr);
    if (*folder == '\0' || ::chdir(folder) == 0) {
        ::execve(executable, argv, envp);
    }
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

} // namespace

result<void> start_detached(const std::string &program, const std::vector<std::string> &arguments,
                            const std::string &working_directory, const std::vector<std::string> &variables)
{
    const std::string executable = program_in_path(program);
    if (executable.empty()) {
        return failure{ENOENT};
    }
    // Made before the fork: the children must not allocate.
    std::vector<std::string> argument_vector{program};
    argument_vector.insert(argument_vector.end(), arguments.begin(), arguments.end());
    const std::vector<char *> argv = pointers(argument_vector);
    std::vector<std::string> environment = environment_with(variables);
    const std::vector<char *> envp = pointers(environment);

    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return last_error();
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const failure failed = last_error();
        ::close(report[0]);
        ::close(report[1]);
        return failed;
    }
    if (child == 0) {
        // The first child only starts the second and ends: the program is
        // then nobody's child here, and in a session of its own.
        ::close(report[0]);
        ::setsid();
        const pid_t program_pid = ::fork();
        if (program_pid == 0) {
            run_program(executable.c_str(), argv.data(), envp.data(), working_directory.c_str(), report[1]);
        }
        if (program_pid < 0) {
            const int error = errno;
            [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes at the exec, or carries why there was none.
    int error = 0;
    ssize_t got = -1;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        return failure{static_cast<error_number>(error)};
    }
    return {};
}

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
