/*
 * Holds each hook's threshold and colour flag and starts entries bound to it. An entry from a
 * factory such as info() reaches output() when it is destroyed; writing_hook filters it there with
 * accepts() and passes it to write(), whose implementations can use write_line() for the locked
 * write.
 */
#include "flog/output_hook.h"

#include "flog/detail/line_format.h"

#include <mutex>

namespace flog {

std::string flog_tf::do_truename() const
{
    return "yes";
}

std::string flog_tf::do_falsename() const
{
    return "no";
}

namespace {

void install_log_locale()
{
    // Hooks constructed at the same time wait here until the locale is installed. Streams that
    // already exist keep their old one.
    static std::once_flag once;
    std::call_once(once, [] {
        // The locale takes ownership of the facet and reference-counts it.
        std::locale::global(std::locale(std::locale::classic(), new flog_tf));
    });
}

} // namespace

output_hook::output_hook()
{
    install_log_locale();
}

output_hook::~output_hook() = default;

flog::level output_hook::set_level(flog::level threshold)
{
    // One atomic step, so concurrent callers cannot both get the same old threshold.
    return m_threshold.exchange(threshold, std::memory_order_relaxed);
}

void output_hook::set_colour(bool colour)
{
    m_colour.store(colour, std::memory_order_relaxed);
}

bool output_hook::accepts(const entry &e) const
{
    // Compares numeric values, so a level equal to the threshold passes: info passes at info.
    return static_cast<std::int32_t>(e.level()) >= static_cast<std::int32_t>(level());
}

entry output_hook::debug(const char *file, std::int32_t line, const char *function)
{
    // Built directly in the caller's place, without a threshold check here. The hook must outlive
    // the entry.
    return entry(file, line, function, flog::level::debug, this);
}

entry output_hook::info(const char *file, std::int32_t line, const char *function)
{
    return entry(file, line, function, flog::level::info, this);
}

entry output_hook::warning(const char *file, std::int32_t line, const char *function)
{
    return entry(file, line, function, flog::level::warning, this);
}

entry output_hook::error(const char *file, std::int32_t line, const char *function)
{
    return entry(file, line, function, flog::level::error, this);
}

entry output_hook::log(flog::level level, const char *file, std::int32_t line, const char *function)
{
    return entry(file, line, function, level, this);
}

void writing_hook::output(const entry &e)
{
    if (accepts(e)) {
        write(e);
    }
}

void writing_hook::write_line(detail::line_target &target, const entry &e, bool colour)
{
    // Formatted before the lock is taken, so that the lock covers only the
    // write of the finished line.
    detail::line_text text;
    detail::format_line(text, e, colour);
    // The lock belongs to this hook, so it does not order writes by another hook to the same
    // target.
    const std::lock_guard lock(m_line_lock);
    detail::put_line(target, text.view());
}

} // namespace flog
