#pragma once

// The standard streams and the console they may lead to.

#include "platform/unique_handle.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// Opens the null device on each of standard input, output and error that is
// closed, so that a file opened later cannot take its place and receive what
// is meant for the console. Nothing to do on Windows.
void reserve_standard_streams();

// Keeps the process alive when it writes to a pipe whose reader has gone: the
// write fails instead. Child processes still start with the default behaviour.
void survive_broken_pipes();

struct console_stream_traits {
    static void close(std::intptr_t native) noexcept;
};

// What one write to a standard stream came to.
struct stream_write {
    // Bytes that went out; all of them when the write succeeded.
    std::size_t written = 0;
    // The stream took less because its reader does not read: a pipe, socket
    // or terminal that is full would have made the write wait.
    bool would_wait = false;
};

// Standard output or error written without ever waiting for a reader that
// does not read. A file takes every byte (or fails for good, a full disk);
// Linux writes to a pipe or terminal through a non-blocking open file of its
// own on the same pipe or terminal (made again when the descriptor leads
// elsewhere), so that the flags of the one the process shares with its parent
// and its children stay as they are, and to a socket with a send that does
// not wait. Windows writes to a pipe only what its free space takes at once;
// a console takes every line.
class console_stream {
public:
    // fd: the standard descriptor, 1 or 2.
    explicit console_stream(int fd)
        : m_fd(fd)
    {
    }

    int fd() const { return m_fd; }

    // Writes bytes, as far as the stream takes them at once.
    stream_write write(std::string_view bytes);

private:
    int m_fd;
    // Linux: the non-blocking open file, and which pipe or terminal it is.
    unique_handle<console_stream_traits> m_own;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    bool m_tried = false;
};

// Console attachment. Only Windows gives a process without a console one
// later; elsewhere the standard streams stay as the parent gave them.
enum class console_request {
    attach_to_parent,
    create_new,
};

// What became of one standard stream (input, output, error) on attachment.
enum class stream_outcome {
    // It already led somewhere (a file, a pipe, a console), so it stays there:
    // a redirection by the parent is kept.
    kept,
    // It had no valid handle and now uses the console.
    reopened,
    // It had no valid handle and could not be opened on the console.
    reopen_failed,
};

struct console_attachment {
    enum class result {
        // The system has no such consoles (Linux): nothing was done.
        not_supported,
        // The process already had a console window: nothing was done.
        already_has_console,
        // No parent console to attach to, or none could be created.
        unavailable,
        // Attached or created; the streams tell what became of each.
        attached,
    };
    result outcome = result::not_supported;
    stream_outcome input = stream_outcome::kept;
    stream_outcome output = stream_outcome::kept;
    stream_outcome error = stream_outcome::kept;
};

// Attaches the process to its parent's console or creates a new one (first
// leaving any console it has), then opens each standard stream that has no
// valid handle on that console, input before output before error.
console_attachment attach_console(console_request request);

} // namespace platform
