#pragma once

#include "flog/entry.h"
#include "flog/level.h"
#include "flog/detail/line_format.h"

#include <atomic>
#include <cstdint>
#include <locale>
#include <memory>
#include <string>
#include <vector>

// Numeric punctuation of the log locale: the classic "C" data, but booleans read
// "yes" and "no".
class flog_tf : public std::numpunct<char> {
public:
    using std::numpunct<char>::numpunct;

protected:
    std::string do_truename() const override;
    std::string do_falsename() const override;
};

namespace flog {

// Abstract sink for finished entries: a level threshold, a colour flag and a
// spin lock for hooks that write whole lines to a shared stream.
class output_hook {
public:
    output_hook();
    virtual ~output_hook();

    output_hook(const output_hook &) = delete;
    output_hook &operator=(const output_hook &) = delete;

    // Returns the threshold that the new one replaces.
    virtual flog::level set_level(flog::level threshold);
    virtual void set_colour(bool colour);
    // Receives a finished entry; must not throw.
    virtual void output(const entry &e) = 0;

    bool accepts(const entry &e) const;
    flog::level level() const { return m_threshold; }
    bool colour() const { return m_colour; }

    // Entry factories: the new entry is emitted to this hook when it is destroyed.
    entry debug(const char *file, std::int32_t line, const char *function);
    entry info(const char *file, std::int32_t line, const char *function);
    entry warning(const char *file, std::int32_t line, const char *function);
    entry error(const char *file, std::int32_t line, const char *function);
    entry log(flog::level level, const char *file, std::int32_t line, const char *function);

protected:
    // The one way the writing hooks write: an entry that passes the threshold
    // is formatted, then written under the hook's spin lock, so that lines
    // from several threads never interleave.
    void write_if_accepted(line_target &target, const entry &e, bool colour);
    // The same whatever the threshold, for lines a hook writes of its own accord.
    void write_line_locked(line_target &target, const entry &e, bool colour);

private:
    // Holds the hook's spin lock for one line; released also when writing throws.
    class line_lock {
    public:
        explicit line_lock(output_hook &hook);
        ~line_lock();
        line_lock(const line_lock &) = delete;
        line_lock &operator=(const line_lock &) = delete;

    private:
        std::atomic<std::int32_t> &m_lock;
    };

    std::atomic<std::int32_t> m_lock{0};
    flog::level m_threshold = flog::level::info;
    bool m_colour = false;
};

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
