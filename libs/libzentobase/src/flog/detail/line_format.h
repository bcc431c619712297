#pragma once

#include "flog/entry.h"
#include "flog/level.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace flog::detail {

// The columns of a line: the level tag, the timestamp in brackets, one space,
// then the message padded to message_width bytes.
inline constexpr std::size_t tag_size = 4;
inline constexpr std::size_t timestamp_size = 25;
inline constexpr std::size_t message_start = tag_size + timestamp_size + 1;
inline constexpr std::size_t message_width = 54;

// The bytes of one formatted line, kept on the stack up to a typical length so
// that a line costs no allocation.
class line_text {
public:
    line_text() = default;
    line_text(const line_text &) = delete;
    line_text &operator=(const line_text &) = delete;

    void append(std::string_view text)
    {
        if (!m_spilled && text.size() <= m_inline.size() - m_size) {
            text.copy(m_inline.data() + m_size, text.size());
            m_size += text.size();
        } else {
            append_spilled(text);
        }
    }
    void append(std::size_t count, char c)
    {
        if (!m_spilled && count <= m_inline.size() - m_size) {
            std::fill_n(m_inline.data() + m_size, count, c);
            m_size += count;
        } else {
            append_spilled(std::string(count, c));
        }
    }
    std::string_view view() const
    {
        return m_spilled ? std::string_view(m_heap) : std::string_view(m_inline.data(), m_size);
    }

private:
    void append_spilled(std::string_view text);

    std::array<char, 1024> m_inline;
    std::size_t m_size = 0;
    bool m_spilled = false;
    std::string m_heap;
};

// Formats an entry as one line: level tag, UTC timestamp, message padded to
// message_width bytes, the fields as key=value, the location on critical
// entries, "\n". Colour asks for 256-colour ANSI sequences. Nothing is quoted;
// in the message, keys and values whatever could end the line or act on a
// terminal is written as a visible escape (escape.h), so that without colour
// the line holds no escape byte of its own. The location of a critical entry
// is the caller's source file name, written as it is.
void format_line(line_text &text, const entry &e, bool colour);

// format_line, then the line written into a stream (for string streams).
void print_line(std::ostream &out, const entry &e, bool colour);

// "[YYYY-MM-DD HH:MM:SS.mmm]" in UTC, milliseconds truncated.
std::string timestamp_text(std::int64_t time);

// The four-letter tag of a level, "UNKO" for a value outside the known levels.
const char *level_tag(flog::level level);

} // namespace flog::detail
