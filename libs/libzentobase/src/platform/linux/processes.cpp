#include "platform/processes.h"

#include "platform/linux/system.h"
#include "platform/result.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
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

result<std::uint32_t> process_exit_code(const process_handle & /*process*/)
{
    return failure{ENOSYS};
}

} // namespace platform
