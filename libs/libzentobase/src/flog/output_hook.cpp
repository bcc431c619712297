#include "flog/output_hook.h"

#include "flog/detail/line_format.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

std::string flog_tf::do_truename() const
{
    return "yes";
}

std::string flog_tf::do_falsename() const
{
    return "no";
}

namespace flog {

namespace {

constexpr int spins_before_yield = 100;

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void install_log_locale()
{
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
    const flog::level previous = m_threshold;
    m_threshold = threshold;
    return previous;
}

void output_hook::set_colour(bool colour)
{
    m_colour = colour;
}

bool output_hook::accepts(const entry &e) const
{
    return static_cast<std::int32_t>(e.level()) >= static_cast<std::int32_t>(m_threshold);
}

entry output_hook::debug(const char *file, std::int32_t line, const char *function)
{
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

output_hook::line_lock::line_lock(output_hook &hook)
    : m_lock(hook.m_lock)
{
    // Free: one exchange. Held: wait by reading, which keeps the cache line
    // shared, and after a short spin give the processor away, so that a holder
    // preempted on a busy machine is not kept waiting by its own waiters.
    while (m_lock.exchange(1, std::memory_order_acquire) != 0) {
        int spins = 0;
        while (m_lock.load(std::memory_order_relaxed) != 0) {
            if (spins < spins_before_yield) {
                ++spins;
                cpu_relax();
            } else {
                std::this_thread::yield();
            }
        }
    }
}

output_hook::line_lock::~line_lock()
{
    m_lock.store(0, std::memory_order_release);
}

void output_hook::write_if_accepted(line_target &target, const entry &e, bool colour)
{
    if (accepts(e)) {
        write_line_locked(target, e, colour);
    }
}

void output_hook::write_line_locked(line_target &target, const entry &e, bool colour)
{
    // Formatted before the lock is taken, so that the lock covers only the
    // write of the finished line.
    line_text text;
    format_line(text, e, colour);
    const line_lock lock(*this);
    put_line(target, text);
}

logger::~logger()
{
    remove_all_hooks();
}

flog::level logger::set_level(flog::level threshold)
{
    const flog::level previous = output_hook::set_level(threshold);
    for (const auto &hook : m_hooks) {
        hook->set_level(threshold);
    }
    return previous;
}

void logger::set_colour(bool colour)
{
    output_hook::set_colour(colour);
    for (const auto &hook : m_hooks) {
        hook->set_colour(colour);
    }
}

void logger::output(const entry &e)
{
    if (!accepts(e)) {
        return;
    }
    for (const auto &hook : m_hooks) {
        hook->output(e);
    }
}

void logger::add_hook(std::unique_ptr<output_hook> hook)
{
    if (!hook) {
        return; // nothing to write to; every later entry would fault on it
    }
    hook->set_colour(colour());
    hook->set_level(level());
    m_hooks.push_back(std::move(hook));
}

void logger::remove_all_hooks()
{
    // Deleted in order of addition; the list is emptied first so that a hook
    // whose destructor logs does not reach hooks that are already gone.
    std::vector<std::unique_ptr<output_hook>> hooks;
    hooks.swap(m_hooks);
    for (auto &hook : hooks) {
        hook.reset();
    }
}

namespace detail {

logger &global_logger_instance()
{
    // Constructed in static storage and never destroyed: entries may still arrive
    // from static destructors and framework messages after main has returned.
    alignas(logger) static unsigned char storage[sizeof(logger)];
    static logger *const instance = [] {
        logger *const created = ::new (static_cast<void *>(storage)) logger();
        std::atexit([] { global_logger_instance().remove_all_hooks(); });
        return created;
    }();
    return *instance;
}

} // namespace detail

} // namespace flog
