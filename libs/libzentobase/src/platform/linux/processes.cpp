#include "platform/processes.h"

#include "platform/linux/system.h"
#include "platform/result.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

// The target of a symbolic link, however long, relative to an open folder.
result<std::string> link_target(int folder, const char *name)
{
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(folder, name, target.data(), target.size());
        if (length < 0) {
            return last_error();
        }
        // A target that fills the buffer may be longer.
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

} // namespace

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
    return link_target(AT_FDCWD, "/proc/self/exe");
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

namespace {

// A small file of /proc, read at once: the kernel makes its text whole for
// each read from its start.
result<std::string> read_proc_file(const std::string &path, std::size_t limit)
{
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return last_error();
    }
    std::string text(limit, '\0');
    ssize_t count = -1;
    do {
        count = ::read(fd, text.data(), text.size());
    } while (count < 0 && errno == EINTR);
    const failure failed = last_error();
    ::close(fd);
    if (count < 0) {
        return failed;
    }
    text.resize(static_cast<std::size_t>(count));
    return text;
}

// The state letter and the start of the process of pid, from the fields of
// /proc/<pid>/stat after its name (which may hold anything, spaces and
// brackets too, so the fields are counted from its last ")").
result<std::pair<char, std::string>> process_state(std::uint32_t pid)
{
    const result<std::string> read = read_proc_file("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!read) {
        return failure{read.error()};
    }
    const std::string &text = *read;
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= text.size()) {
        return failure{EINVAL};
    }
    // The state is the third field, the start time the twenty-second.
    std::size_t position = name_end + 2;
    const char state = text[position];
    for (int field = 3; field < 22; ++field) {
        position = text.find(' ', position);
        if (position == std::string::npos) {
            return failure{EINVAL};
        }
        ++position;
    }
    const std::size_t end = text.find(' ', position);
    const std::string ticks = text.substr(position, end == std::string::npos ? std::string::npos : end - position);
    if (ticks.empty() || ticks.find_first_not_of("0123456789") != std::string::npos) {
        return failure{EINVAL};
    }
    return std::pair{state, ticks};
}

// The id of this boot: the ticks count from it.
std::string boot_id()
{
    static const std::string id = [] {
        std::string text = read_proc_file("/proc/sys/kernel/random/boot_id", 64).value_or(std::string());
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        return text;
    }();
    return id;
}

} // namespace

result<std::uint32_t> process_id(const process_handle &process)
{
    // The kernel names the process of a process descriptor in its fdinfo.
    const result<std::string> text = read_proc_file("/proc/self/fdinfo/" + std::to_string(process.native()), 1024);
    if (!text) {
        return failure{text.error()};
    }
    const std::size_t line = text->find("\nPid:");
    if (line == std::string::npos) {
        return failure{EINVAL};
    }
    const long pid = std::strtol(text->c_str() + line + 5, nullptr, 10);
    if (pid <= 0) {
        return failure{ESRCH};
    }
    return static_cast<std::uint32_t>(pid);
}

result<process_identity> identify_process(std::uint32_t pid)
{
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return failure{ESRCH};
    }
    const result<std::pair<char, std::string>> state = process_state(pid);
    if (!state) {
        return failure{state.error() == ENOENT ? static_cast<error_number>(ESRCH) : state.error()};
    }
    return process_identity{pid, boot_id() + '/' + state->second};
}

bool process_alive(const process_identity &identity)
{
    if (identity.pid == 0 || identity.pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    // One read: the state and the start are of the same process. A zombie
    // has ended; a dead one is about to go.
    const result<std::pair<char, std::string>> state = process_state(identity.pid);
    return state && boot_id() + '/' + state->second == identity.start && state->first != 'Z' && state->first != 'X';
}

std::string crash_reason(int exit_code)
{
    // The framework reports the number of the signal that ended the process.
    const char *const name = ::sigabbrev_np(exit_code);
    return name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(exit_code);
}

result<std::vector<running_process>> list_processes()
{
    const std::unique_ptr<DIR, int (*)(DIR *)> listing(::opendir("/proc"), &::closedir);
    if (!listing) {
        return last_error();
    }
    std::vector<running_process> processes;
    for (;;) {
        // A process that ends meanwhile is no error of the listing.
        errno = 0;
        const dirent *const entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return last_error();
            }
            return processes;
        }
        const std::string_view name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos || name.size() > 10) {
            continue;
        }
        unsigned long long pid = 0;
        std::from_chars(name.data(), name.data() + name.size(), pid);
        if (pid == 0 || pid > std::numeric_limits<std::uint32_t>::max()) {
            continue;
        }
        // Fails for another user's process, a kernel thread and one that
        // has ended meanwhile: none of them is listed.
        result<std::string> program = link_target(::dirfd(listing.get()), (std::string(name) + "/exe").c_str());
        if (!program) {
            continue;
        }
        std::string path = std::move(*program);
        // How the system marks a program file that is gone from its place.
        constexpr std::string_view deleted = " (deleted)";
        if (path.ends_with(deleted)) {
            path.resize(path.size() - deleted.size());
        }
        processes.push_back({static_cast<std::uint32_t>(pid), std::move(path)});
    }
}

result<std::uint32_t> process_exit_code(const process_handle & /*process*/)
{
    return failure{ENOSYS};
}

} // namespace platform
