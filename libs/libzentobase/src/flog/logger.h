#pragma once

#include "flog/output_hook.h"

#include <memory>
#include <vector>

namespace flog {

// The hook that owns hooks: filters by its own threshold, then hands each entry to
// every hook in order of addition, and passes its level and colour on to them.
class logger : public output_hook {
public:
    logger() = default;
    ~logger() override;

    flog::level set_level(flog::level threshold) override;
    void set_colour(bool colour) override;
    void output(const entry &e) override;

    // The hook list is not locked: entries are handed on without a lock on
    // any thread. Add and remove hooks (and change the level) only while no
    // other thread logs, as the updater does during its start.
    void add_hook(std::unique_ptr<output_hook> hook);

    // Deletes every hook, the first added first. Later entries reach nothing.
    void remove_all_hooks();

private:
    std::vector<std::unique_ptr<output_hook>> m_hooks;
};

namespace detail {
logger &global_logger_instance();
}

// The process-wide logger. It lives until the very end of the process: its hooks
// are deleted at exit, and log statements that run after that (from later static
// destructors or framework messages) reach no hook instead of freed memory.
inline logger &global_logger = detail::global_logger_instance();

} // namespace flog
