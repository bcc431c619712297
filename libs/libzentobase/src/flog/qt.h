#pragma once

// Rendering of the framework's types in log entries: strings as UTF-8, string
// lists as [a,b,c], date-times, object tags and Q_ENUM key names.

#include "flog/entry.h"
#include "flog/field.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaEnum>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <concepts>
#include <ostream>
#include <string>
#include <type_traits>

std::ostream &operator<<(std::ostream &out, const QString &text);
// Every byte, also after a NUL, where the conversion to a C string would stop.
std::ostream &operator<<(std::ostream &out, const QByteArray &bytes);
std::ostream &operator<<(std::ostream &out, const QDateTime &time);
std::ostream &operator<<(std::ostream &out, const QObject *object);

namespace flog {

// Appends the UTF-8 bytes that QString::toUtf8 gives for text.
void append_utf8_text(std::string &out, QStringView text);
std::string utf8_text(QStringView text);

// The framework's debug text of an object: "ClassName(0x1a2b, name = objectName)".
std::string object_tag_text(const QObject *object);

// The field "obj" naming one of the program's framework objects.
field object_tag(const QObject *object);

std::string render_string_list(const QStringList &list);

template <>
struct value_renderer<QString> {
    static std::string render(const QString &text) { return utf8_text(text); }
};

template <>
struct value_renderer<QByteArray> {
    static std::string render(const QByteArray &bytes) { return bytes.toStdString(); }
};

template <>
struct value_renderer<QStringList> {
    static std::string render(const QStringList &list) { return render_string_list(list); }
};

template <class T>
    requires std::derived_from<T, QObject>
struct value_renderer<T *> {
    static std::string render(const T *object) { return object_tag_text(object); }
};

// Enumerations declared with Q_ENUM render as their key name, "invalid" without one.
template <class T>
    requires(std::is_enum_v<T> && bool(QtPrivate::IsQEnumHelper<T>::Value))
struct value_renderer<T> {
    static std::string render(T value)
    {
        const char *const key = QMetaEnum::fromType<T>().valueToKey(static_cast<int>(value));
        return key != nullptr ? key : "invalid";
    }
};

} // namespace flog

// Log statements about one of the program's framework objects, its tag as the
// first field: FLOG_OBJECT_INFO(flog::global_logger, this) << "message";
#define FLOG_OBJECT_DEBUG(hook, object) FLOG_DEBUG(hook) << ::flog::object_tag(object)
#define FLOG_OBJECT_INFO(hook, object) FLOG_INFO(hook) << ::flog::object_tag(object)
#define FLOG_OBJECT_WARNING(hook, object) FLOG_WARNING(hook) << ::flog::object_tag(object)
#define FLOG_OBJECT_ERROR(hook, object) FLOG_ERROR(hook) << ::flog::object_tag(object)
