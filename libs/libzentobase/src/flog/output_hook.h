#pragma once

#include "flog/entry.h"
#include "flog/level.h"
#include "flog/detail/line_writer.h"

#include <atomic>
#include <cstdint>
#include <locale>
#include <string>

namespace flog {

// Numeric punctuation of the log locale: the classic "C" data, but booleans
// read "yes" and "no".
class flog_tf : public std::numpunct<char> {
public:
    using std::numpunct<char>::numpunct;

protected:
    std::string do_truename() const override;
    std::string do_falsename() const override;
};

// Abstract sink for finished entries, with a level threshold and a colour flag.
// The first hook of the process installs the log locale.
class output_hook {
public:
    output_hook();
    virtual ~output_hook();

    output_hook(const output_hook &) = delete;
    output_hook &operator=(const output_hook &) = delete;

    // Returns the threshold that the new one replaces.
    virtual flog::level set_level(flog::level threshold);
    virtual void set_colour(bool colour);
    // Receives a finished entry, on any thread; must not throw.
    virtual void output(const entry &e) = 0;

    bool accepts(const entry &e) const;
    flog::level level() const { return m_threshold.load(std::memory_order_relaxed); }
    bool colour() const { return m_colour.load(std::memory_order_relaxed); }

    // Entry factories: the new entry is emitted to this hook when it is destroyed.
    entry debug(const char *file, std::int32_t line, const char *function);
    entry info(const char *file, std::int32_t line, const char *function);
    entry warning(const char *file, std::int32_t line, const char *function);
    entry error(const char *file, std::int32_t line, const char *function);
    entry log(flog::level level, const char *file, std::int32_t line, const char *function);

private:
    // Read by every logging thread; changed during start-up.
    std::atomic<flog::level> m_threshold{flog::level::info};
    std::atomic<bool> m_colour{false};
};

// The base of the hooks that write lines: output checks the threshold, write
// only writes. Lines of several threads never interleave: each is formatted
// first, then written under the hook's line lock.
class writing_hook : public output_hook {
public:
    void output(const entry &e) final;

protected:
    // Writes an entry that passed the threshold; must not throw.
    virtual void write(const entry &e) = 0;
    // Formats an entry and writes it to target under the line lock, whatever
    // the threshold (for lines a hook writes of its own accord).
    void write_line(detail::line_target &target, const entry &e, bool colour);

private:
    detail::spin_lock m_line_lock;
};

} // namespace flog
