#include "flog/line_format.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace flog {

namespace {

constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::int64_t ticks_per_millisecond = 10'000;
constexpr std::size_t message_column = 54;
constexpr std::size_t timestamp_size = 25;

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

// The timestamp into a buffer of timestamp_size bytes.
void put_timestamp(char *out, std::int64_t time)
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

    *out++ = '[';
    out = put_digits(out, static_cast<unsigned>(static_cast<int>(date.year())), 4);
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
    *out = ']';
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
    std::string text(timestamp_size, '\0');
    put_timestamp(text.data(), time);
    return text;
}

void format_line(line_text &text, const entry &e, bool colour)
{
    const std::string_view level_c = colour ? level_colour(e.level()) : "";
    const std::string_view dim_c = colour ? dim_colour : "";
    const std::string_view reset_c = colour ? reset_colour : "";

    text.append(level_c);
    text.append(level_tag(e.level()));
    text.append(dim_c);
    char timestamp[timestamp_size];
    put_timestamp(timestamp, e.time());
    text.append(std::string_view(timestamp, timestamp_size));

    const std::string_view message = e.message_view();
    if (!message.empty()) {
        text.append(1, ' ');
        text.append(level_c);
        text.append(message);
        text.append(reset_c);
    }

    const auto &fields = e.fields();
    if (!fields.empty()) {
        const std::size_t fill = message.empty()                   ? message_column + 1
                                 : message.size() < message_column ? message_column - message.size()
                                                                   : 0;
        text.append(1 + fill, ' ');
        bool first = true;
        for (const field &f : fields) {
            if (!first) {
                text.append(1, ' ');
            }
            first = false;
            text.append(dim_c);
            text.append(f.key);
            text.append(1, '=');
            text.append(level_c);
            text.append(f.value);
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

void put_line(std::ostream &out, const line_text &text)
{
    // What write() and flush() do, straight on the stream buffer: a stream in
    // an error state takes nothing, and a short write or failed flush puts it
    // into one for good.
    const std::string_view bytes = text.view();
    std::streambuf *const buffer = out.rdbuf();
    if (!out.good() || buffer == nullptr) {
        out.setstate(std::ios_base::failbit);
        return;
    }
    if (std::ostream *const tied = out.tie()) {
        // Standard error is tied to standard output: what was written there comes first.
        tied->flush();
    }
    const auto size = static_cast<std::streamsize>(bytes.size());
    if (buffer->sputn(bytes.data(), size) != size || buffer->pubsync() == -1) {
        out.setstate(std::ios_base::badbit);
    }
}

void write_line(std::ostream &out, const entry &e, bool colour)
{
    line_text text;
    format_line(text, e, colour);
    put_line(out, text);
}

} // namespace flog
