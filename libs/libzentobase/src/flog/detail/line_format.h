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

} // namespace flog::detail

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
// written. Nothing is quoted; what could end the line or act on a terminal
// (controls, separators, bidirectional controls and marks, bytes 0x80..0x9F
// outside a character) is written as a visible escape.
void format_line(line_text &text, const entry &e, bool colour);

// Where a writing hook puts its lines: a descriptor, and what a line that
// could not be written whole left there.
struct line_target {
    int fd = -1;
    // The hook's own regular file: the torn end of a line can be cut off again.
    bool own_file = false;
    // The last line was torn and stays so: the next one starts on a fresh line.
    bool torn = false;
    // The other standard stream of the same writer, written under the same
    // lock. Where both lead to one file or terminal, a line torn on either is
    // finished before the next line on the other.
    line_target *sibling = nullptr;
};

// Writes a formatted line with one direct write, so that it reaches the
// operating system before the call returns. A line that cannot be written
// whole is dropped: its torn end is cut off the hook's own file, elsewhere the
// next line there (or on a sibling that leads to the same place) starts with a
// line feed of its own. A fault is never remembered
// beyond that: the next line is written as soon as the target takes it.
void put_line(line_target &target, const line_text &text);

// format_line, then a write of the line into a stream (for string streams).
void write_line(std::ostream &out, const entry &e, bool colour);

// "[YYYY-MM-DD HH:MM:SS.mmm]" in UTC, milliseconds truncated.
std::string timestamp_text(std::int64_t time);

// The four-letter tag of a level, "UNKO" for a value outside the known levels.
const char *level_tag(flog::level level);

} // namespace flog
