#include "flog/detail/debugger_text.h"

#include "flog/detail/line_format.h"

namespace flog::detail {

std::u16string utf8_to_utf16(std::string_view text)
{
    std::u16string result;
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
        if (!valid || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            result.push_back(u'\uFFFD');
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

std::u16string debugger_text(const entry &e, bool colour)
{
    line_text text;
    format_line(text, e, colour);
    return utf8_to_utf16(text.view());
}

} // namespace flog::detail
