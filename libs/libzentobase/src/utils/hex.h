#pragma once

// Hexadecimal digits in text: one reading for every part of the program that
// checks a digest or decodes an escape.

#include <QChar>
#include <QStringView>

#include <algorithm>

namespace utils {

// The value of an ASCII hex digit in either letter case, or -1.
constexpr int hexDigitValue(QChar c) noexcept
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

constexpr bool isHexDigit(QChar c) noexcept
{
    return hexDigitValue(c) >= 0;
}

// Whether the text is made of hex digits only, and not empty: a digest as
// written by tools in either letter case.
inline bool isHexText(QStringView text) noexcept
{
    return !text.isEmpty() && std::ranges::all_of(text, isHexDigit);
}

} // namespace utils
