#include "platform/standard_streams.h"

#include "platform/files.h"
#include "platform/linux/system.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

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

console_attachment attach_console(console_request /*request*/)
{
    // A Linux program keeps the terminal or pipe of its parent for life.
    return {};
}

} // namespace platform
