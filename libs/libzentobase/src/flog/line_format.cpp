#include "flog/detail/line_format.h"

#include "platform/platform.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

namespace flog {

namespace {

constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::int64_t ticks_per_millisecond = 10'000;
using detail::message_width;
using detail::timestamp_size;
// Room for a year of up to 12 characters with its sign.
constexpr std::size_t timestamp_capacity = timestamp_size + 12;

constexpr std::string_view dim_colour = "\x1b[38;5;244m";
constexpr std::string_view reset_colour = "\x1b[m";

std::string_view level_colour(flog::level level)
{
    switch (level) {
    case flog::level::debug:
        return "\x1b[38;5;73m";
    case flog::level::info:
        return reset_colour;
    case flog::level::warning:
        return "\x1b[38;5;214m";
    case flog::level::error:
        return "\x1b[38;5;160m";
    case flog::level::critical:
        return "\x1b[38;5;165m";
    }
    return "";
}

std::int64_t floor_div(std::int64_t value, std::int64_t divisor)
{
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Writes value with leading zeros to exactly width digits.
char *put_digits(char *out, unsigned value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// The timestamp into a buffer of at least timestamp_capacity bytes; returns its
// length, timestamp_size for the years 0 to 9999.
std::size_t put_timestamp(char *const begin, std::int64_t time)
{
    using namespace std::chrono;
    // Floor division keeps times before the epoch on the calendar instead of
    // producing negative fields.
    const std::int64_t seconds = floor_div(time, ticks_per_second);
    const auto milliseconds = static_cast<unsigned>(floor_div(time, ticks_per_millisecond) - seconds * 1000);
    const sys_seconds point{std::chrono::seconds{seconds}};
    const sys_days day = floor<days>(point);
    const year_month_day date{day};
    const auto second_of_day = static_cast<unsigned>((point - day).count());

    char *out = begin;
    *out++ = '[';
    const int year = static_cast<int>(date.year());
    if (year >= 0 && year <= 9999) {
        out = put_digits(out, static_cast<unsigned>(year), 4);
    } else {
        // Beyond four digits the whole year, never a wrapped one.
        if (year < 0) {
            *out++ = '-';
        }
        const unsigned magnitude = static_cast<unsigned>(year < 0 ? -year : year);
        out = magnitude <= 9999 ? put_digits(out, magnitude, 4) : std::to_chars(out, out + 12, magnitude).ptr;
    }
    *out++ = '-';
    out = put_digits(out, static_cast<unsigned>(date.month()), 2);
    *out++ = '-';
    out = put_digits(out, static_cast<unsigned>(date.day()), 2);
    *out++ = ' ';
    out = put_digits(out, second_of_day / 3600, 2);
    *out++ = ':';
    out = put_digits(out, second_of_day / 60 % 60, 2);
    *out++ = ':';
    out = put_digits(out, second_of_day % 60, 2);
    *out++ = '.';
    out = put_digits(out, milliseconds, 3);
    *out++ = ']';
    return static_cast<std::size_t>(out - begin);
}

// One character of a text, or one byte that is not part of a well-formed
// UTF-8 sequence.
struct text_unit {
    std::size_t length = 1;
    // Could end the line or act on a terminal: C0 controls but tab, DEL, C1
    // controls, the line and paragraph separators, the bidirectional marks,
    // embedding, override and isolate controls, and a stray byte 0x80..0x9F,
    // which a terminal in an 8-bit mode takes for a C1 control (0x9B: CSI).
    bool unsafe = false;
    // The character, or the stray byte itself.
    char32_t code = 0;
    bool stray = false;
};

bool unsafe_code(char32_t code)
{
    return code < 0x20 ? code != '\t'
                       : code == 0x7f || (code >= 0x80 && code <= 0x9f) || code == 0x061c || code == 0x200e
                             || code == 0x200f || (code >= 0x2028 && code <= 0x202e)
                             || (code >= 0x2066 && code <= 0x2069);
}

// The unit that starts at i, which has to be the start of a character or a
// stray byte. Ill-formed input goes one byte at a time, so every byte that is
// not a continuation byte starts a unit.
text_unit unit_at(std::string_view text, std::size_t i)
{
    const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return {1, unsafe_code(lead), lead, false};
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1fu;
        minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0fu;
        minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07u;
        minimum = 0x10000;
    }
    bool valid = length != 0 && text.size() - i >= length;
    for (std::size_t k = 1; valid && k < length; ++k) {
        valid = (byte(i + k) & 0xc0u) == 0x80u;
        code = (code << 6) | (byte(i + k) & 0x3fu);
    }
    if (!valid || code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return {1, lead <= 0x9f, lead, true};
    }
    return {length, unsafe_code(code), code, false};
}

bool is_continuation(unsigned char c)
{
    return (c & 0xc0u) == 0x80u;
}

// Where the unit that holds the byte at i starts: back over at most three
// continuation bytes to a byte that is not one. Without such a byte there,
// the byte at i cannot belong to a character and is a stray byte of its own.
// A character split across two words is thus not taken for stray bytes, which
// would send its text down the slow path for nothing.
std::size_t unit_start(std::string_view text, std::size_t i)
{
    std::size_t start = i;
    while (start > 0 && i - start < 3 && is_continuation(static_cast<unsigned char>(text[start]))) {
        --start;
    }
    return is_continuation(static_cast<unsigned char>(text[start])) ? i : start;
}

// Whether any of eight bytes could belong to an unsafe unit: below 0x20, 0x7f
// or 0x80..0x9f (exact word tricks for "a byte is zero" and "a byte is less
// than n"), so that the common text is looked at a word at a time. Every
// unsafe character beyond ASCII holds a byte 0x80..0x9f, and a stray byte is
// one.
bool word_may_hold_unsafe(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const auto has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    const bool below_space = ((word - ones * 0x20) & ~word & highs) != 0;
    return below_space || has_zero(word ^ (ones * 0x7f)) || has_zero((word & (ones * 0xe0)) ^ highs);
}

bool needs_escapes(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= sizeof(std::uint64_t)) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, sizeof word);
            if (!word_may_hold_unsafe(word)) {
                i += sizeof word;
                continue;
            }
        }
        // A suspect word, or the tail: unit by unit from the start of the
        // character the word begins in, up to the first unit past the word.
        const std::size_t end = std::min(text.size(), i + sizeof(std::uint64_t));
        for (i = unit_start(text, i); i < end;) {
            const text_unit unit = unit_at(text, i);
            if (unit.unsafe) {
                return true;
            }
            i += unit.length;
        }
    }
    return false;
}

// The text with every unsafe unit as a visible escape: \n, \r, \xHH for the
// other single bytes and the stray bytes, \uHHHH for the other characters.
// A backslash stays as it is.
std::string escaped(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        const text_unit unit = unit_at(text, i);
        if (!unit.unsafe) {
            out.append(text.substr(i, unit.length));
        } else if (unit.code == '\n') {
            out += "\\n";
        } else if (unit.code == '\r') {
            out += "\\r";
        } else if (unit.code < 0x80 || unit.stray) {
            out += "\\x";
            out.push_back(hex[unit.code >> 4]);
            out.push_back(hex[unit.code & 0xf]);
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out.push_back(hex[(unit.code >> shift) & 0xf]);
            }
        }
        i += unit.length;
    }
    return out;
}

// One entry has to stay one physical line on every output, whatever its texts hold.
void append_text(line_text &text, std::string_view part)
{
    if (needs_escapes(part)) {
        text.append(escaped(part));
    } else {
        text.append(part);
    }
}

} // namespace

void line_text::append_spilled(std::string_view text)
{
    if (!m_spilled) {
        m_heap.reserve(2 * m_inline.size() + text.size());
        m_heap.assign(m_inline.data(), m_size);
        m_spilled = true;
    }
    m_heap.append(text);
}

const char *level_tag(flog::level level)
{
    switch (level) {
    case flog::level::debug:
        return "DEBU";
    case flog::level::info:
        return "INFO";
    case flog::level::warning:
        return "WARN";
    case flog::level::error:
        return "ERRO";
    case flog::level::critical:
        return "CRIT";
    }
    return "UNKO";
}

std::string timestamp_text(std::int64_t time)
{
    char buffer[timestamp_capacity];
    return std::string(buffer, put_timestamp(buffer, time));
}

void format_line(line_text &text, const entry &e, bool colour)
{
    const std::string_view level_c = colour ? level_colour(e.level()) : "";
    const std::string_view dim_c = colour ? dim_colour : "";
    const std::string_view reset_c = colour ? reset_colour : "";

    text.append(level_c);
    text.append(level_tag(e.level()));
    text.append(dim_c);
    char timestamp[timestamp_capacity];
    text.append(std::string_view(timestamp, put_timestamp(timestamp, e.time())));

    std::string escaped_message;
    std::string_view message = e.message_view();
    if (needs_escapes(message)) {
        escaped_message = escaped(message);
        message = escaped_message;
    }
    if (!message.empty()) {
        text.append(1, ' ');
        text.append(level_c);
        text.append(message);
        text.append(reset_c);
    }

    const auto &fields = e.fields();
    if (!fields.empty()) {
        const std::size_t fill = message.empty()                   ? message_width + 1
                                 : message.size() < message_width ? message_width - message.size()
                                                                   : 0;
        text.append(1 + fill, ' ');
        bool first = true;
        for (const field &f : fields) {
            if (!first) {
                text.append(1, ' ');
            }
            first = false;
            text.append(dim_c);
            append_text(text, f.key);
            text.append(1, '=');
            text.append(level_c);
            append_text(text, f.value);
            text.append(reset_c);
        }
    }

    if (e.level() == flog::level::critical) {
        text.append(dim_c);
        text.append(" location=");
        text.append(level_c);
        text.append(e.file());
        text.append(1, ':');
        char digits[16];
        const auto result = std::to_chars(digits, digits + sizeof digits, e.line());
        text.append(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
        text.append(reset_c);
    }
    text.append(1, '\n');
}

void put_line(line_target &target, const line_text &text)
{
    // Looked at only after a torn line, which is rare: the streams may have
    // been redirected since the last line.
    if (line_target *const other = target.sibling;
        other != nullptr && other->torn && !target.torn && platform::same_output(target.fd, other->fd)) {
        target.torn = true;
        other->torn = false;
    }
    std::string_view bytes = text.view();
    std::string fresh_line;
    if (target.torn) {
        fresh_line.reserve(1 + bytes.size());
        fresh_line.append(1, '\n').append(bytes);
        bytes = fresh_line;
    }
    const std::size_t prefix = target.torn ? 1 : 0;
    const std::size_t written = platform::write_all(target.fd, bytes);
    if (written == bytes.size() || (prefix != 0 && written == prefix)) {
        // Whole, or the fresh line started without anything of this one.
        target.torn = false;
    } else if (written > prefix && !(target.own_file && platform::cut_file_end(target.fd, written))) {
        target.torn = true;
    }
    // Nothing written, or cut off again: the target is as it was before the line.
}

void write_line(std::ostream &out, const entry &e, bool colour)
{
    line_text text;
    format_line(text, e, colour);
    const std::string_view bytes = text.view();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
}

} // namespace flog
