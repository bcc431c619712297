#include "flog/logger.h"

#include <cstdlib>
#include <new>

namespace flog {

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
