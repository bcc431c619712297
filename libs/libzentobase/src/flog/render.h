#pragma once

// Rendering of field values as text. A value becomes the text that a fresh
// narrow string stream with boolalpha under the log locale would give it;
// the common types take a faster path with byte-identical output.
//
// Other modules add types by specialising flog::value_renderer (the framework's
// types live in flog/qt.h).

#include <charconv>
#include <concepts>
#include <cstdint>
#include <ios>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace flog {

// A string stream set up like every log stream: boolalpha under the global (log) locale.
std::ostringstream make_log_stream();

// The address of an untyped pointer: exactly 16 upper-case hexadecimal digits, no prefix.
std::string pointer_text(const void *pointer);

template <class T>
concept stream_insertable = requires(std::ostream &out, const T &value) { out << value; };

template <class T>
concept plain_integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>
    && !std::same_as<T, signed char> && !std::same_as<T, unsigned char> && !std::same_as<T, wchar_t>
    && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// Primary template: the value's ordinary stream insertion.
template <class T>
struct value_renderer {
    static std::string render(const T &value)
        requires stream_insertable<T>
    {
        std::ostringstream stream = make_log_stream();
        stream << value;
        return std::move(stream).str();
    }
};

// The log locale has no digit grouping, so plain decimal digits are what a stream gives.
template <plain_integer T>
struct value_renderer<T> {
    static std::string render(T value)
    {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return std::string(buffer, result.ptr);
    }
};

template <>
struct value_renderer<bool> {
    static std::string render(bool value) { return value ? "yes" : "no"; }
};

template <>
struct value_renderer<std::string_view> {
    static std::string render(std::string_view value) { return std::string(value); }
};

// A framework object (anything with QObject's metaObject() and objectName()).
template <class T>
concept framework_object = requires(const T *object) {
    object->metaObject();
    object->objectName();
};

// Pointers that are not framework objects render as their address.
template <class T>
struct value_renderer<T *> {
    static std::string render(const T *value)
    {
        // Without flog/qt.h a framework object would silently log as a bare address.
        static_assert(!framework_object<T>, "include flog/qt.h to log framework objects");
        return pointer_text(static_cast<const void *>(value));
    }
};

template <class T>
std::string render_value(const T &value)
{
    return value_renderer<std::remove_cvref_t<T>>::render(value);
}

} // namespace flog
