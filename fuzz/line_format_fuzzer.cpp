// The log line format fed arbitrary messages, function names, files, keys,
// values and levels, with and without colour.

#include "flog/entry.h"
#include "flog/field.h"
#include "flog/detail/escape.h"
#include "flog/detail/line_format.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz::require;

constexpr std::size_t header = 6; // level, flags, four bytes of line number
// The timestamp's bracket and one space come right before the message, hence two columns back.
constexpr std::size_t closingBracket = flog::detail::message_start - 2;
// The message's padded width and one more space lie before the first key.
constexpr std::size_t firstKeyColumn = flog::detail::message_start + flog::detail::message_width + 1;
// Used as a width, not as a position: the longest shown message that is still padded to the key
// column.
constexpr std::size_t messageColumn = flog::detail::message_width;

std::size_t escapes(std::string_view text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\x1b'));
}

// The line less the colour sequences that the format adds.
std::string withoutColour(std::string_view line)
{
    std::string plain;
    for (std::size_t i = 0; i < line.size();) {
        if (line.substr(i).starts_with("\x1b[m")) {
            i += 3;
            continue;
        }
        if (line.substr(i).starts_with("\x1b[38;5;")) {
            std::size_t end = i + 7;
            while (end < line.size() && line[end] >= '0' && line[end] <= '9') {
                ++end;
            }
            // A colour sequence counts only when its m is there: for ESC[38;5;9m, end stops 8
            // bytes after i and i moves on by 9. An unfinished one falls through and its bytes are
            // kept, so the comparison with the plain line fails.
            if (end < line.size() && line[end] == 'm') {
                i = end + 1;
                continue;
            }
        }
        plain.push_back(line[i++]);
    }
    return plain;
}

// A text as the line shows it.
std::string shown(const std::string &text)
{
    // Sizes and columns are compared on this form, since escaping can make a message longer than
    // its input.
    return flog::detail::needs_escapes(text) ? flog::detail::escaped(text) : text;
}

std::string formatted(const flog::entry &e, bool colour)
{
    std::ostringstream out;
    flog::detail::print_line(out, e, colour);
    return std::move(out).str();
}

// Reads the text from its end, because the year may be longer than four digits or negative. The
// tail has 20 bytes, so with the opening bracket and a four-digit year the text has 25. The digits
// are checked as digits, not for the range of a month or an hour.
void checkTimestamp(std::int64_t time)
{
    const std::string text = flog::detail::timestamp_text(time);
    // Years beyond four digits are written whole, so only the part after the
    // year has a fixed length.
    const std::string_view tail = "-dd-dd dd:dd:dd.ddd]";
    // Has to come before the year is cut out: on a shorter text the unsigned subtraction below
    // would wrap around.
    require(text.size() >= flog::detail::timestamp_size && text.front() == '[',
            "a timestamp is at least 25 bytes and starts with a bracket", text);
    const std::string_view year = std::string_view(text).substr(1, text.size() - 1 - tail.size());
    const std::string_view digits = year.starts_with('-') ? year.substr(1) : year;
    require(digits.size() >= 4 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }),
            "a timestamp's year has at least four digits", text);
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = text[text.size() - tail.size() + i];
        const bool digit = c >= '0' && c <= '9';
        require(tail[i] == 'd' ? digit : c == tail[i], "a timestamp has the fixed shape after its year", text);
    }
}

} // namespace

// The first eight bytes serve as a time for checkTimestamp and are then read again as header and
// texts. Six or seven bytes skip the timestamp check but still format a line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size >= sizeof(std::int64_t)) {
        std::int64_t time = 0;
        std::memcpy(&time, data, sizeof time);
        checkTimestamp(time);
    }
    if (size < header) {
        return 0;
    }
    // Levels outside the known five included.
    const auto level = static_cast<flog::level>(static_cast<std::int8_t>(data[0]));
    const bool colour = (data[1] & 1) != 0;
    std::int32_t line = 0;
    std::memcpy(&line, data + 2, sizeof line);
    std::vector<std::string> parts = fuzz::splitAtNul(data + header, size - header);
    // Message, function and file must exist, empty if the input has too few pieces. This comes
    // before the references are taken, since a resize can move the strings.
    parts.resize(std::max<std::size_t>(parts.size(), 3));
    const std::string &message = parts[0];
    const std::string &function = parts[1];
    const std::string &file = parts[2];

    flog::entry e(file.c_str(), line, function.c_str(), level, nullptr);
    e << message;
    // The remaining pieces are taken in pairs of key and value; a last key without a value is
    // dropped, so six pieces give one field.
    for (std::size_t i = 3; i + 1 < parts.size(); i += 2) {
        e << flog::field(parts[i].c_str(), parts[i + 1]);
    }
    const bool critical = level == flog::level::critical;
    // Texts are escaped; the location of a critical line is the caller's own
    // source file name, written as it is.
    const std::size_t rawEscapes = critical ? escapes(file) : 0;

    const std::string plain = formatted(e, false);
    require(plain.ends_with('\n'), "a line ends with a line feed", plain);
    require(escapes(plain) == rawEscapes, "without colour no escape byte comes from the entry's texts", plain);
    // The tag fills the first 4 bytes and the timestamp the next 25.
    require(plain.starts_with(flog::detail::level_tag(level)) && plain.substr(4, 25) == flog::detail::timestamp_text(e.time()),
            "a line starts with the level tag and the timestamp", plain);
    const std::string message_shown = shown(message);
    if (message_shown.size() <= messageColumn) {
        const std::string lead = message_shown.empty() ? std::string() : ' ' + message_shown;
        // The padding shrinks as the message grows, so the key's column stays the same. A message
        // of exactly the full width still gets one space, so the count cannot fall below zero.
        const std::string expected = lead + std::string(firstKeyColumn - closingBracket - 1 - lead.size(), ' ') + "func=";
        require(plain.compare(closingBracket + 1, expected.size(), expected) == 0,
                "the first key starts 56 bytes after the timestamp", plain);
    } else {
        // The 7 bytes are the space before the message and the six of " func=".
        require(plain.compare(closingBracket + 1, message_shown.size() + 7, ' ' + message_shown + " func=") == 0,
                "a long message is followed by one space", plain);
    }
    const std::string location = " location=" + file + ':' + std::to_string(line) + '\n';
    if (critical) {
        require(plain.ends_with(location), "a critical line ends with its location", plain);
    }

    // With escape bytes in a critical line's file name, withoutColour could strip sequences that
    // belong to the name, and the comparison would fail without a fault in the format.
    if (colour && rawEscapes == 0) {
        const std::string coloured = formatted(e, true);
        require(withoutColour(coloured) == plain, "colour only adds colour sequences", coloured);
    }
    return 0;
}
