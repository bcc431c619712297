/*
 * Turns one log entry into the bytes of one line. format_line drives the work: it appends the tag,
 * timestamp, message, fields and, for critical entries, the location to a line_text, which starts
 * in its inline array and moves to the heap once a piece no longer fits. Message, keys and values
 * are tested with needs_escapes first, so that the copy made by escaped is paid for only by texts
 * that need it. print_line and timestamp_text reuse the same steps for streams and for the bare
 * timestamp.
 */
#include "flog/detail/line_format.h"

#include "flog/detail/escape.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>

namespace flog::detail {

namespace {

constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::int64_t ticks_per_millisecond = 10'000;
// Room for a year of up to 12 characters with its sign.
constexpr std::size_t timestamp_capacity = timestamp_size + 12;

constexpr std::string_view dim_colour = "\x1b[38;5;244m";
constexpr std::string_view reset_colour = "\x1b[m";

// How each level shows: its tag, and its colour where colour is asked for.
struct level_style {
    const char *tag;
    std::string_view colour;
};

// Indexed by the numeric value of the level, so the order here has to follow the enumeration. INFO
// uses the reset sequence and so shows in the terminal's default colour.
constexpr std::array<level_style, 5> level_styles{{
    {"DEBU", "\x1b[38;5;73m"},
    {"INFO", reset_colour},
    {"WARN", "\x1b[38;5;214m"},
    {"ERRO", "\x1b[38;5;160m"},
    {"CRIT", "\x1b[38;5;165m"},
}};

// A value outside the known levels still makes a line.
constexpr level_style unknown_level{"UNKO", ""};

const level_style &style_of(flog::level level)
{
    const auto index = static_cast<std::int32_t>(level);
    // The range is checked before the cast to size_t, so that a negative level also ends at
    // unknown_level.
    return index >= 0 && index < static_cast<std::int32_t>(level_styles.size())
               ? level_styles[static_cast<std::size_t>(index)]
               : unknown_level;
}

std::int64_t floor_div(std::int64_t value, std::int64_t divisor)
{
    const std::int64_t quotient = value / divisor;
    // Division truncates towards zero, so a negative value with a remainder needs one less: -1 /
    // 10'000'000 gives 0 and becomes -1. The divisor has to be positive.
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
    // Both quotients are floored, which keeps the difference within 0 to 999. For time -1 that is
    // -1 - (-1 * 1000) = 999, shown as 23:59:59.999 on 1969-12-31.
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
        // to_chars writes no leading zeros, so shorter years go through put_digits: year -5 reads
        // "-0005".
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
    // The first overflow copies the inline bytes to the heap. From then on both append overloads
    // come here, even for a piece that would fit inline, so the bytes stay in order.
    if (!m_spilled) {
        m_heap.reserve(2 * m_inline.size() + text.size());
        m_heap.assign(m_inline.data(), m_size);
        m_spilled = true;
    }
    m_heap.append(text);
}

const char *level_tag(flog::level level)
{
    return style_of(level).tag;
}

std::string timestamp_text(std::int64_t time)
{
    // put_timestamp writes no terminating null, so the returned length has to go with the buffer.
    char buffer[timestamp_capacity];
    return std::string(buffer, put_timestamp(buffer, time));
}

void format_line(line_text &text, const entry &e, bool colour)
{
    const level_style &style = style_of(e.level());
    // Without colour these are empty and appending them adds nothing, so both forms share one
    // path.
    const std::string_view level_c = colour ? style.colour : "";
    const std::string_view dim_c = colour ? dim_colour : "";
    const std::string_view reset_c = colour ? reset_colour : "";

    text.append(level_c);
    text.append(style.tag);
    text.append(dim_c);
    char timestamp[timestamp_capacity];
    text.append(std::string_view(timestamp, put_timestamp(timestamp, e.time())));

    // Declared outside the branch because message may go on pointing into it until the padding is
    // worked out.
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
        // Counts the bytes after escaping, without colour sequences. A message of 10 bytes gets a
        // fill of 44, so 1 + 10 + 45 = 56 bytes lie between timestamp and first key. An empty
        // message writes no blank of its own, hence the extra one: 1 + 55 = 56. A message of 54
        // bytes or more is followed by a single blank.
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
        // A 32-bit line number takes at most 11 characters with its sign, so to_chars cannot run
        // out of room.
        char digits[16];
        const auto result = std::to_chars(digits, digits + sizeof digits, e.line());
        text.append(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
        text.append(reset_c);
    }
    text.append(1, '\n');
}

void print_line(std::ostream &out, const entry &e, bool colour)
{
    line_text text;
    format_line(text, e, colour);
    const std::string_view bytes = text.view();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
}

} // namespace flog::detail
