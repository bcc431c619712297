#include "flog/detail/line_writer.h"

#include "platform/standard_streams.h"
#include "platform/files.h"

#include <string>
#include <thread>

namespace flog::detail {

namespace {

constexpr int spins_before_yield = 100;

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

void spin_lock::lock() noexcept
{
    // Free: one exchange. Held: wait by reading, which keeps the cache line
    // shared, and after a short spin give the processor away, so that a holder
    // preempted on a busy machine is not kept waiting by its own waiters.
    while (m_state.exchange(1, std::memory_order_acquire) != 0) {
        int spins = 0;
        while (m_state.load(std::memory_order_relaxed) != 0) {
            if (spins < spins_before_yield) {
                ++spins;
                cpu_relax();
            } else {
                std::this_thread::yield();
            }
        }
    }
}

void put_line(line_target &target, std::string_view line)
{
    // Looked at only after a torn line, which is rare: the streams may have
    // been redirected since the last line.
    if (line_target *const other = target.sibling;
        other != nullptr && other->torn && !target.torn && platform::same_output(target.fd, other->fd)) {
        target.torn = true;
        other->torn = false;
    }
    std::string_view bytes = line;
    std::string fresh_line;
    if (target.torn) {
        fresh_line.reserve(1 + bytes.size());
        fresh_line.append(1, '\n').append(bytes);
        bytes = fresh_line;
    }
    const std::size_t prefix = target.torn ? 1 : 0;
    const platform::stream_write outcome =
        target.console != nullptr ? target.console->write(bytes) : platform::stream_write{platform::write_all(target.fd, bytes)};
    const std::size_t written = outcome.written;
    if (outcome.would_wait && written < bytes.size()) {
        target.left_out.fetch_add(1, std::memory_order_relaxed);
    }
    if (written == bytes.size() || (prefix != 0 && written == prefix)) {
        // Whole, or the fresh line started without anything of this one.
        target.torn = false;
    } else if (written > prefix && !(target.own_file && platform::cut_file_end(target.fd, written))) {
        target.torn = true;
    }
    // Nothing written, or cut off again: the target is as it was before the line.
}

} // namespace flog::detail
