#include "flog/qt.h"

#include "platform/unicode.h"

#include <QLocale>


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

void append_utf8_text(std::string &out, QStringView text)
{
    // Encoded straight into the string rather than through a QByteArray.
    platform::append_utf8(out, std::u16string_view(text.utf16(), static_cast<std::size_t>(text.size())));
}

std::string utf8_text(QStringView text)
{
    std::string out;
    append_utf8_text(out, text);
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
        append_utf8_text(text, name);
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
        append_utf8_text(text, element);
    }
    text.push_back(']');
    return text;
}

} // namespace flog
