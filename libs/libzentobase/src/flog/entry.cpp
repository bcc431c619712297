#include "flog/entry.h"

#include "flog/output_hook.h"

#include <chrono>

namespace flog {

namespace {
const char *text_or_unknown(const char *text)
{
    return text != nullptr ? text : "unknown";
}
} // namespace

std::int64_t now_ticks()
{
    using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

entry::entry(const char *file, std::int32_t line, const char *function, flog::level level, output_hook *target)
    : m_file(text_or_unknown(file))
    , m_line(line)
    , m_level(level)
    , m_target(target)
    , m_time(now_ticks())
{
    m_fields.emplace_back("func", text_or_unknown(function));
    m_message.setf(std::ios_base::boolalpha);
}

entry::~entry()
{
    if (m_target != nullptr) {
        m_target->output(*this);
    }
}

entry &entry::operator<<(field f)
{
    m_fields.push_back(std::move(f));
    return *this;
}

} // namespace flog
