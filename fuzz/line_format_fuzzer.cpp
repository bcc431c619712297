// The log line format fed arbitrary messages, function names, files, keys,
// values and levels, with and without colour.

#include "flog/entry.h"
#include "flog/field.h"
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
constexpr std::size_t closingBracket = 28;
constexpr std::size_t firstKeyColumn = closingBracket + 57;
constexpr std::size_t messageColumn = 54;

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
            if (end < line.size() && line[end] == 'm') {
                i = end + 1;
                continue;
            }
        }
        plain.push_back(line[i++]);
    }
    return plain;
}

std::string formatted(const flog::entry &e, bool colour)
{
    std::ostringstream out;
    flog::write_line(out, e, colour);
    return std::move(out).str();
}

void checkTimestamp(std::int64_t time)
{
    const std::string text = flog::timestamp_text(time);
    require(text.size() == 25 && text.front() == '[' && text.back() == ']', "a timestamp is 25 bytes in brackets",
            text);
    const std::string_view pattern = "[dddd-dd-dd dd:dd:dd.ddd]";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        require(pattern[i] == 'd' ? digit : text[i] == pattern[i], "a timestamp has the fixed shape", text);
    }
}

} // namespace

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
    parts.resize(std::max<std::size_t>(parts.size(), 3));
    const std::string &message = parts[0];
    const std::string &function = parts[1];
    const std::string &file = parts[2];

    flog::entry e(file.c_str(), line, function.c_str(), level, nullptr);
    e << message;
    std::size_t inputEscapes = escapes(message) + escapes(function);
    for (std::size_t i = 3; i + 1 < parts.size(); i += 2) {
        e << flog::field(parts[i].c_str(), parts[i + 1]);
        inputEscapes += escapes(parts[i]) + escapes(parts[i + 1]);
    }
    const bool critical = level == flog::level::critical;
    if (critical) {
        inputEscapes += escapes(file);
    }

    const std::string plain = formatted(e, false);
    require(plain.ends_with('\n'), "a line ends with a line feed", plain);
    require(escapes(plain) == inputEscapes, "without colour the format adds no escape byte", plain);
    require(plain.starts_with(flog::level_tag(level)) && plain.substr(4, 25) == flog::timestamp_text(e.time()),
            "a line starts with the level tag and the timestamp", plain);
    if (message.size() <= messageColumn && message.find('\n') == std::string::npos) {
        const std::string lead = message.empty() ? std::string() : ' ' + message;
        const std::string expected = lead + std::string(firstKeyColumn - closingBracket - 1 - lead.size(), ' ') + "func=";
        require(plain.compare(closingBracket + 1, expected.size(), expected) == 0,
                "the first key starts 56 bytes after the timestamp", plain);
    } else if (message.size() > messageColumn) {
        require(plain.compare(closingBracket + 1, message.size() + 7, ' ' + message + " func=") == 0,
                "a long message is followed by one space", plain);
    }
    const std::string location = " location=" + file + ':' + std::to_string(line) + '\n';
    if (critical) {
        require(plain.ends_with(location), "a critical line ends with its location", plain);
    }

    if (colour && inputEscapes == 0) {
        const std::string coloured = formatted(e, true);
        require(withoutColour(coloured) == plain, "colour only adds colour sequences", coloured);
    }
    return 0;
}
