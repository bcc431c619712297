#pragma once

#include "flog/field.h"
#include "flog/level.h"

#include <concepts>
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace flog {

class exception;
class output_hook;

// One log statement under construction. It is filled by << insertions and hands
// itself to its target hook when the statement ends and it is destroyed, also
// when an exception leaves the statement half-way.
class entry {
public:
    entry(const char *file, std::int32_t line, const char *function, flog::level level, output_hook *target);
    ~entry();

    entry(const entry &) = delete;
    entry &operator=(const entry &) = delete;
    entry(entry &&) = delete;
    entry &operator=(entry &&) = delete;

    // Appends a field; keys may repeat and keep their order.
    entry &operator<<(field f);
    // Logs a caught exception: its location, its text and its fields (moved out).
    entry &operator<<(exception &e);

    // Anything else is message text, written with its ordinary stream insertion.
    template <class T>
        requires(!std::same_as<std::remove_cvref_t<T>, field> && !std::same_as<std::remove_cvref_t<T>, exception>)
    entry &operator<<(const T &value)
    {
        m_message << value;
        return *this;
    }

    const char *file() const { return m_file; }
    std::int32_t line() const { return m_line; }
    flog::level level() const { return m_level; }
    output_hook *target() const { return m_target; }
    // 100-nanosecond ticks since 1970-01-01 00:00:00 UTC, taken at construction.
    std::int64_t time() const { return m_time; }
    std::string message() const { return m_message.str(); }
    const std::vector<field> &fields() const { return m_fields; }

private:
    const char *m_file;
    std::int32_t m_line;
    flog::level m_level;
    output_hook *m_target;
    std::ostringstream m_message;
    std::vector<field> m_fields;
    std::int64_t m_time;
};

// Current wall-clock time in 100-nanosecond ticks since the Unix epoch.
std::int64_t now_ticks();

} // namespace flog
