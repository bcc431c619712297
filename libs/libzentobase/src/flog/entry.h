#pragma once

#include "flog/field.h"
#include "flog/level.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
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
    // The same with a given creation time instead of the clock's, for replaying
    // a recorded entry or checking its line.
    entry(const char *file, std::int32_t line, const char *function, flog::level level, output_hook *target,
          std::int64_t time);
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
        using type = std::remove_cvref_t<T>;
        if constexpr (std::same_as<type, std::string> || std::same_as<type, std::string_view>
                      || (std::is_array_v<type> && std::same_as<std::remove_cv_t<std::remove_extent_t<type>>, char>)
                      || std::same_as<type, const char *> || std::same_as<type, char *>) {
            // Plain text goes straight into the message: the stream would write
            // the same bytes as long as no manipulator has been inserted before.
            if (is_null_text(value)) {
                // A stream would stop taking text at a null C string; a field reads the same.
                return *this << std::string_view("nullptr");
            }
            if (!m_stream) {
                m_text.append(value);
                return *this;
            }
            stream() << value;
        } else if constexpr (std::is_pointer_v<type>) {
            // Any other pointer reads as in a field: an object tag or the bare address.
            stream() << render_value(value);
        } else {
            stream() << value;
        }
        return *this;
    }

    const char *file() const { return m_file; }
    std::int32_t line() const { return m_line; }
    flog::level level() const { return m_level; }
    output_hook *target() const { return m_target; }
    // 100-nanosecond ticks since 1970-01-01 00:00:00 UTC, taken at construction.
    std::int64_t time() const { return m_time; }
    std::string message() const { return std::string(message_view()); }
    // The message text so far; valid until the next insertion.
    std::string_view message_view() const { return m_stream ? m_stream->view() : std::string_view(m_text); }
    const std::vector<field> &fields() const { return m_fields; }

private:
    template <class T>
    static bool is_null_text(const T &value)
    {
        if constexpr (std::is_pointer_v<T>) {
            return value == nullptr;
        } else {
            return false;
        }
    }

    // The message stream (boolalpha, the log locale), made on the first insertion
    // that needs formatting; plain text before that is kept in m_text.
    std::ostringstream &stream();

    const char *m_file;
    std::int32_t m_line;
    flog::level m_level;
    output_hook *m_target;
    std::string m_text;
    std::optional<std::ostringstream> m_stream;
    std::vector<field> m_fields;
    std::int64_t m_time;
};

// Current wall-clock time in 100-nanosecond ticks since the Unix epoch.
std::int64_t now_ticks();

} // namespace flog
