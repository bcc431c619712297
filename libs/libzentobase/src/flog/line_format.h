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

namespace flog {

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

// Formats an entry as one line: level tag, UTC timestamp, message padded to 54
// bytes, the fields as key=value, the location on critical entries, "\n".
// Colour asks for 256-colour ANSI sequences; without it no escape byte is
// written. Nothing is quoted or escaped.
void format_line(line_text &text, const entry &e, bool colour);

// Writes a formatted line in one piece and flushes, so that it reaches the
// operating system before the call returns. A stream in an error state drops it.
void put_line(std::ostream &out, const line_text &text);

// format_line, then put_line.
void write_line(std::ostream &out, const entry &e, bool colour);

// "[YYYY-MM-DD HH:MM:SS.mmm]" in UTC, milliseconds truncated.
std::string timestamp_text(std::int64_t time);

// The four-letter tag of a level, "UNKO" for a value outside the known levels.
const char *level_tag(flog::level level);

} // namespace flog
