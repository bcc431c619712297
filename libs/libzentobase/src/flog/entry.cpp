/*
 * Collects one log statement and delivers it when the entry is destroyed. The constructors fix
 * time and location and store the function as the first field, insertions add fields or message
 * text, and the destructor passes the result to the target hook.
 */
#include "flog/entry.h"

#include "flog/output_hook.h"

#include <chrono>

namespace flog {

namespace {

const char *text_or_unknown(const char *text)
{
    return text != nullptr ? text : "unknown";
}

// Room for a typical entry's fields without growing the list on the way.
constexpr std::size_t typical_field_count = 8;

} // namespace

std::int64_t now_ticks()
{
    using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

entry::entry(const char *file, std::int32_t line, const char *function, flog::level level, output_hook *target)
    : entry(file, line, function, level, target, now_ticks())
{
}

entry::entry(const char *file, std::int32_t line, const char *function, flog::level level, output_hook *target,
             std::int64_t time)
    : m_file(text_or_unknown(file))
    , m_line(line)
    , m_level(level)
    , m_target(target)
    , m_time(time)
{
    m_fields.reserve(typical_field_count);
    m_fields.emplace_back("func", text_or_unknown(function));
}

entry::~entry()
{
    // Runs before the members are destroyed, so the hook can still read message and fields. With a
    // null target the entry is dropped silently.
    if (m_target != nullptr) {
        m_target->output(*this);
    }
}

entry &entry::operator<<(field f)
{
    m_fields.push_back(std::move(f));
    return *this;
}

std::ostringstream &entry::stream()
{
    // Once the stream exists, message_view reads from it and no longer from m_text, which has been
    // moved from.
    if (!m_stream) {
        // Takes over the plain text so far and goes on after it.
        m_stream.emplace(std::move(m_text), std::ios_base::out | std::ios_base::ate);
        m_stream->setf(std::ios_base::boolalpha);
    }
    return *m_stream;
}

} // namespace flog
