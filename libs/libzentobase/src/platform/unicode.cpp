/*
 * Converts text between UTF-16 and UTF-8. Neither direction reports failure: malformed input is
 * replaced and the rest is still converted, so broken text does not survive a round trip. An
 * unpaired surrogate becomes '?' on the way to UTF-8, while bad bytes become U+FFFD on the way to
 * UTF-16. The UTF-8 writer appends to the caller's string, and the function that returns a new
 * string goes through it.
 */
#include "platform/unicode.h"

#include <cstdint>
#include <cstring>

namespace platform {

void append_utf8(std::string &out, std::u16string_view text)
{
    const std::size_t old_size = out.size();
    // No UTF-16 code unit takes more than three bytes.
    out.resize(old_size + 3 * text.size());
    // Taken only after the resize, which may move the buffer.
    char *dst = out.data() + old_size;
    const auto put = [&dst](char32_t byte) { *dst++ = static_cast<char>(byte); };
    const char16_t *it = text.data();
    const char16_t *const end = it + text.size();
    while (it != end) {
        // Runs of ASCII, four code units at a time, byte for byte.
        constexpr std::uint64_t nonAscii = 0xFF80FF80FF80FF80u;
        std::uint64_t units = 0;
        // memcpy reads the units whatever their alignment. The mask repeats per 16-bit unit, so
        // the test does not depend on byte order.
        while (end - it >= 4 && (std::memcpy(&units, it, sizeof units), (units & nonAscii) == 0)) {
            for (int i = 0; i < 4; ++i) {
                *dst++ = static_cast<char>(it[i]);
            }
            it += 4;
        }
        if (it == end) {
            break;
        }
        const char32_t unit = *it++;
        if (unit < 0x80) {
            put(unit);
        } else if (unit < 0x800) {
            put(0xC0 | (unit >> 6));
            put(0x80 | (unit & 0x3F));
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            put(0xE0 | (unit >> 12));
            put(0x80 | ((unit >> 6) & 0x3F));
            put(0x80 | (unit & 0x3F));
        } else if (unit > 0xDBFF || it == end || *it < 0xDC00 || *it > 0xDFFF) {
            // Only the unpaired surrogate is consumed; the unit after it is converted on its own.
            put('?');
        } else {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
            const char32_t code = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(*it++) - 0xDC00);
            put(0xF0 | (code >> 18));
            put(0x80 | ((code >> 12) & 0x3F));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        }
    }
    // Cuts off the unused part of the worst-case space.
    out.resize(static_cast<std::size_t>(dst - out.data()));
}

std::string utf8_from_utf16(std::u16string_view text)
{
    std::string out;
    append_utf8(out, text);
    return out;
}

std::u16string utf16_from_utf8(std::string_view text)
{
    std::u16string result;
    // Enough for any input: no sequence gives more code units than it has bytes.
    result.reserve(text.size());
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            result.push_back(lead);
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
            minimum = 0x10000;
        } else {
            result.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // Consume the longest valid prefix; a broken sequence yields one U+FFFD.
        std::size_t taken = 1;
        bool valid = true;
        while (taken < length) {
            if (i + taken >= size || (byte(i + taken) & 0xC0u) != 0x80u) {
                valid = false;
                break;
            }
            code = (code << 6) | (byte(i + taken) & 0x3Fu);
            ++taken;
        }
        // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
        if (!valid || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            result.push_back(u'\uFFFD');
            // After a broken sequence the offending byte is read again as a lead: E2 82 41 gives
            // U+FFFD, then 'A'.
            i += valid ? length : taken;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return result;
}

} // namespace platform
