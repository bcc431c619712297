#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace platform {
class console_stream;
}

namespace flog::detail {

// The lock around the write of one line. A line is held for one system call,
// shorter than a sleep and a wake-up would take, so waiters spin. Meets
// BasicLockable, for std::lock_guard.
class spin_lock {
public:
    void lock() noexcept;
    void unlock() noexcept { m_state.store(0, std::memory_order_release); }

private:
    std::atomic<std::int32_t> m_state{0};
};

// Where a writing hook puts its lines: a descriptor, and what a line that
// could not be written whole left there.
struct line_target {
    int fd = -1;
    // The hook's own regular file: the torn end of a line can be cut off again.
    bool own_file = false;
    // The last line was torn and stays so: the next one starts on a fresh line.
    bool torn = false;
    // The other standard stream of the same writer, written under the same
    // lock. Where both lead to one file or terminal, a line torn on either is
    // finished before the next line on the other.
    line_target *sibling = nullptr;
    // A standard stream, written without waiting for its reader; null for a
    // file, which is written whole.
    platform::console_stream *console = nullptr;
    // Lines left out of a standard stream because it could not take them at once.
    std::atomic<std::uint64_t> left_out{0};
};

// Writes a formatted line with one direct write, so that it reaches the
// operating system before the call returns. A line that cannot be written
// whole is dropped: its torn end is cut off the hook's own file, elsewhere the
// next line there (or on a sibling that leads to the same place) starts with a
// line feed of its own. A fault is never remembered beyond that: the next line
// is written as soon as the target takes it. A standard stream is never waited
// for: a line that it cannot take at once is left out there and counted. The
// caller holds the writer's lock.
void put_line(line_target &target, std::string_view line);

} // namespace flog::detail
