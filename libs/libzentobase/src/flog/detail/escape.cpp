#include "flog/detail/escape.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace flog::detail {

namespace {

// One character of a text, or one byte that is not part of a well-formed
// UTF-8 sequence.
struct text_unit {
    std::size_t length = 1;
    // Could end the line or act on a terminal: C0 controls but tab, DEL, C1
    // controls, the line and paragraph separators, the bidirectional marks,
    // embedding, override and isolate controls, the invisible characters that
    // hide or join text (zero-width space and joiners, word joiner and the
    // invisible operators, U+FEFF, the tag characters), and a stray byte 0x80..0x9F,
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
                             || (code >= 0x2066 && code <= 0x2069) || (code >= 0x200b && code <= 0x200d)
                             || (code >= 0x2060 && code <= 0x2064) || code == 0xfeff
                             || (code >= 0xe0000 && code <= 0xe007f);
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

// Whether any of eight bytes could belong to an unsafe unit: below 0x20, 0x7f,
// 0x80..0x9f or 0xef (exact word tricks for "a byte is zero" and "a byte is
// less than n"), so that the common text is looked at a word at a time. Every
// unsafe character beyond ASCII holds a byte 0x80..0x9f but U+FEFF, which
// starts with 0xef, and a stray byte is one.
bool word_may_hold_unsafe(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const auto has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    const bool below_space = ((word - ones * 0x20) & ~word & highs) != 0;
    return below_space || has_zero(word ^ (ones * 0x7f)) || has_zero((word & (ones * 0xe0)) ^ highs)
        || has_zero(word ^ (ones * 0xef));
}

} // namespace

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
            // Beyond the first plane (the tag characters) in eight digits.
            const bool wide = unit.code > 0xffff;
            out += wide ? "\\U" : "\\u";
            for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) {
                out.push_back(hex[(unit.code >> shift) & 0xf]);
            }
        }
        i += unit.length;
    }
    return out;
}

} // namespace flog::detail
