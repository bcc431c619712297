#include "flog/line_format.h"

#include <array>
#include <chrono>
#include <iomanip>

namespace flog {

namespace {

constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::int64_t ticks_per_millisecond = 10'000;
constexpr std::size_t message_column = 54;

constexpr const char *dim_colour = "\x1b[38;5;244m";
constexpr const char *reset_colour = "\x1b[m";

const char *level_colour(flog::level level)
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

void put_digits(std::string &out, long long value, int width)
{
    std::array<char, 24> digits{};
    int count = 0;
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
        digits[static_cast<std::size_t>(count++)] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        out.push_back('-');
    }
    for (int i = count; i < width; ++i) {
        out.push_back('0');
    }
    while (count > 0) {
        out.push_back(digits[static_cast<std::size_t>(--count)]);
    }
}

} // namespace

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
    using namespace std::chrono;
    // Floor division keeps times before the epoch on the calendar instead of
    // producing negative fields.
    const std::int64_t seconds = floor_div(time, ticks_per_second);
    const std::int64_t milliseconds = floor_div(time, ticks_per_millisecond) - seconds * 1000;
    const sys_seconds point{std::chrono::seconds{seconds}};
    const sys_days day = floor<days>(point);
    const year_month_day date{day};
    const hh_mm_ss clock{point - day};

    std::string text;
    text.reserve(25);
    text.push_back('[');
    put_digits(text, static_cast<int>(date.year()), 4);
    text.push_back('-');
    put_digits(text, static_cast<unsigned>(date.month()), 2);
    text.push_back('-');
    put_digits(text, static_cast<unsigned>(date.day()), 2);
    text.push_back(' ');
    put_digits(text, clock.hours().count(), 2);
    text.push_back(':');
    put_digits(text, clock.minutes().count(), 2);
    text.push_back(':');
    put_digits(text, clock.seconds().count(), 2);
    text.push_back('.');
    put_digits(text, milliseconds, 3);
    text.push_back(']');
    return text;
}

void write_line(std::ostream &out, const entry &e, bool colour)
{
    const char *const level_c = colour ? level_colour(e.level()) : "";
    const char *const dim_c = colour ? dim_colour : "";
    const char *const reset_c = colour ? reset_colour : "";

    out << level_c << level_tag(e.level()) << dim_c << timestamp_text(e.time());

    const std::string message = e.message();
    if (!message.empty()) {
        out << ' ' << level_c << message << reset_c;
    }

    const auto &fields = e.fields();
    if (!fields.empty()) {
        out << ' ';
        const std::size_t fill = message.empty()                   ? message_column + 1
                                 : message.size() < message_column ? message_column - message.size()
                                                                   : 0;
        if (fill > 0) {
            const char previous_fill = out.fill(' ');
            out << std::setw(static_cast<int>(fill)) << "";
            out.fill(previous_fill);
        }
        bool first = true;
        for (const field &f : fields) {
            if (!first) {
                out << ' ';
            }
            first = false;
            out << dim_c << f.key << '=' << level_c << f.value << reset_c;
        }
    }

    if (e.level() == flog::level::critical) {
        out << dim_c << " location=" << level_c << e.file() << ':' << e.line() << reset_c;
    }
    out << '\n';
    out.flush();
}

} // namespace flog
