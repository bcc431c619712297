#pragma once

// The classes of characters that the hiding rules are written in, each once.
// ASCII classes where an issuer's format is ASCII; Qt's Unicode classes where
// names and user names may be written in any script.

#include "utils/hex.h"

#include <QChar>

namespace utils::detail {

constexpr bool isAsciiLetter(QChar c) noexcept
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

constexpr bool isAsciiDigit(QChar c) noexcept
{
    return c >= u'0' && c <= u'9';
}

constexpr bool isAsciiLetterOrDigit(QChar c) noexcept
{
    return isAsciiLetter(c) || isAsciiDigit(c);
}

constexpr bool isAsciiLetterDigitOrUnderscore(QChar c) noexcept
{
    return isAsciiLetterOrDigit(c) || c == u'_';
}

constexpr bool isAsciiLetterDigitOrDash(QChar c) noexcept
{
    return isAsciiLetterOrDigit(c) || c == u'-';
}

constexpr bool isUpperOrDigit(QChar c) noexcept
{
    return (c >= u'A' && c <= u'Z') || isAsciiDigit(c);
}

constexpr bool isBase64UrlCharacter(QChar c) noexcept
{
    return isAsciiLetterOrDigit(c) || c == u'-' || c == u'_';
}

constexpr bool isBase64UrlOrDot(QChar c) noexcept
{
    return isBase64UrlCharacter(c) || c == u'.';
}

constexpr bool isBase64Character(QChar c) noexcept
{
    return isAsciiLetterOrDigit(c) || c == u'+' || c == u'/';
}

constexpr bool isBase64OrPadding(QChar c) noexcept
{
    return isBase64Character(c) || c == u'=';
}

constexpr bool isHexOrDash(QChar c) noexcept
{
    return isHexDigit(c) || c == u'-';
}

constexpr bool isBlank(QChar c) noexcept
{
    return c == u' ' || c == u'\t';
}

constexpr bool isQuote(QChar c) noexcept
{
    return c == u'"' || c == u'\'';
}

constexpr bool isPathSeparator(QChar c) noexcept
{
    return c == u'\\' || c == u'/';
}

// What opens a URL query or fragment parameter.
constexpr bool opensParameter(QChar c) noexcept
{
    return c == u'?' || c == u'&' || c == u'#';
}

// Letters and digits of any script, and what joins the words of a name.
inline bool isNameCharacter(QChar c) noexcept
{
    return c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.';
}

// What a user name is made of in paths and URLs.
inline bool isUserNameCharacter(QChar c) noexcept
{
    return c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-';
}

} // namespace utils::detail
