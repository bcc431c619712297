#pragma once

// Shared by the fuzz targets: cutting the input into pieces and stopping at
// the first broken property with a message that names it.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The input cut at every NUL byte, as a C argument vector would be.
inline std::vector<std::string> splitAtNul(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            parts.emplace_back();
        } else {
            parts.back().push_back(static_cast<char>(data[i]));
        }
    }
    return parts;
}

// UTF-8 text, or with the flag raw UTF-16 code units, so that lone and
// split surrogates reach the code under test too.
inline QString textOf(const std::string &bytes, bool utf16)
{
    if (!utf16) {
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    QString text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i])
                                                | static_cast<unsigned char>(bytes[i + 1]) << 8);
        text.append(QChar(unit));
    }
    return text;
}

[[noreturn]] inline void broken(const char *property, const std::string &detail)
{
    std::fprintf(stderr, "property broken: %s\n%s\n", property, detail.c_str());
    std::abort();
}

inline void require(bool holds, const char *property, const std::string &detail = {})
{
    if (!holds) {
        broken(property, detail);
    }
}

inline std::string show(const QString &text)
{
    std::string out = "\"";
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
            out.push_back(static_cast<char>(c.unicode()));
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c.unicode()));
            out += buffer;
        }
    }
    return out + "\"";
}

inline std::string show(const QStringList &list)
{
    std::string out = "[";
    for (const QString &text : list) {
        out += (out.size() > 1 ? ", " : "") + show(text);
    }
    return out + "]";
}

} // namespace fuzz
