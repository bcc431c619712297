#include "platform/processes.h"

#include "platform/linux/system.h"
#include "platform/result.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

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

result<std::string> executable_path()
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return failure{static_cast<error_number>(error.value())};
    }
    return path.string();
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

std::string crash_reason(int exit_code)
{
    // The framework reports the number of the signal that ended the process.
    const char *const name = ::sigabbrev_np(exit_code);
    return name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(exit_code);
}

result<std::vector<running_process>> list_processes()
{
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc", error);
    if (error) {
        return failure{static_cast<error_number>(error.value())};
    }
    std::vector<running_process> processes;
    // Stepped with an error code: a process that ends meanwhile throws nothing.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) {
            return failure{static_cast<error_number>(error.value())};
        }
        const std::filesystem::path &entry = entries->path();
        const std::string name = entry.filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 10) {
            continue;
        }
        const unsigned long long pid = std::stoull(name);
        if (pid == 0 || pid > std::numeric_limits<std::uint32_t>::max()) {
            continue;
        }
        // Fails for another user's process, a kernel thread and one that
        // has ended meanwhile: none of them is listed.
        std::error_code unreadable;
        const std::filesystem::path program = std::filesystem::read_symlink(entry / "exe", unreadable);
        if (unreadable) {
            continue;
        }
        std::string path = program.string();
        // How the system marks a program file that is gone from its place.
        constexpr std::string_view deleted = " (deleted)";
        if (path.ends_with(deleted)) {
            path.resize(path.size() - deleted.size());
        }
        processes.push_back({static_cast<std::uint32_t>(pid), std::move(path)});
    }
    return processes;
}

result<std::uint32_t> process_exit_code(const process_handle & /*process*/)
{
    return failure{ENOSYS};
}

} // namespace platform
