#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

void debugger_output(const char16_t * /*text*/)
{
}

int open_append_no_inherit(const std::string &utf8_path)
{
    int fd = -1;
    do {
        fd = ::open(utf8_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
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

console_attachment attach_console(console_request /*request*/)
{
    // A Linux program keeps the terminal or pipe of its parent for life.
    return {};
}

} // namespace platform
