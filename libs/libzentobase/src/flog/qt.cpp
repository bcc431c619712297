#include "flog/qt.h"

#include <QLocale>

#include <cstdint>
#include <cstring>


std::ostream &operator<<(std::ostream &out, const QString &text)
{
    return out << flog::utf8_text(text);
}

std::ostream &operator<<(std::ostream &out, const QByteArray &bytes)
{
    return out.write(bytes.constData(), bytes.size());
}

std::ostream &operator<<(std::ostream &out, const QDateTime &time)
{
    return out << "QDateTime[" << QLocale().toString(time, QLocale::ShortFormat) << "]";
}

std::ostream &operator<<(std::ostream &out, const QObject *object)
{
    return out << flog::object_tag_text(object);
}

namespace flog {

void append_utf8(std::string &out, QStringView text)
{
    // Encoded straight into the string rather than through a QByteArray. Like
    // QString::toUtf8, a surrogate without its partner becomes '?'.
    const std::size_t old_size = out.size();
    // No UTF-16 code unit takes more than three bytes.
    out.resize(old_size + 3 * static_cast<std::size_t>(text.size()));
    char *dst = out.data() + old_size;
    const auto put = [&dst](char32_t byte) { *dst++ = static_cast<char>(byte); };
    const char16_t *it = text.utf16();
    const char16_t *const end = it + text.size();
    while (it != end) {
        // Runs of ASCII, four code units at a time, byte for byte.
        constexpr std::uint64_t nonAscii = 0xFF80FF80FF80FF80u;
        std::uint64_t units = 0;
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
            put('?');
        } else {
            const char32_t code = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(*it++) - 0xDC00);
            put(0xF0 | (code >> 18));
            put(0x80 | ((code >> 12) & 0x3F));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        }
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
}

std::string utf8_text(QStringView text)
{
    std::string out;
    append_utf8(out, text);
    return out;
}

std::string object_tag_text(const QObject *object)
{
    // What QDebug writes for an object pointer under nospace() and noquote(),
    // built without a QDebug and its text stream on every log statement:
    // "ClassName(0x<lower-case hex>, name = objectName)", "QObject(0x0)" for null.
    if (object == nullptr) {
        return "QObject(0x0)";
    }
    // The address as QTextStream writes a pointer: "0x" and lower-case hex digits.
    char address[2 + 2 * sizeof(quintptr)];
    char *const digits_end = address + sizeof address;
    char *digit = digits_end;
    for (auto value = reinterpret_cast<quintptr>(object); value != 0; value >>= 4) {
        *--digit = "0123456789abcdef"[value & 0xF];
    }
    *--digit = 'x';
    *--digit = '0';
    const QString name = object->objectName();
    std::string text;
    text.reserve(64 + 3 * static_cast<std::size_t>(name.size()));
    text += object->metaObject()->className();
    text.push_back('(');
    text.append(digit, digits_end);
    if (!name.isEmpty()) {
        text += ", name = ";
        append_utf8(text, name);
    }
    text.push_back(')');
    return text;
}

field object_tag(const QObject *object)
{
    return field("obj", object_tag_text(object));
}

std::string render_string_list(const QStringList &list)
{
    // Room for the worst case, so that the string grows once.
    std::size_t bytes = 2 + static_cast<std::size_t>(list.size());
    for (const QString &element : list) {
        bytes += 3 * static_cast<std::size_t>(element.size());
    }
    std::string text;
    text.reserve(bytes);
    text.push_back('[');
    bool first = true;
    for (const QString &element : list) {
        if (!first) {
            text.push_back(',');
        }
        first = false;
        append_utf8(text, element);
    }
    text.push_back(']');
    return text;
}

} // namespace flog
