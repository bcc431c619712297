#pragma once

// How the platform layer reports failure: the value of a call, or the number
// under which the system filed why it failed.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// errno on Linux, GetLastError() on Windows.
using error_number = std::uint32_t;

// The system's text for one of its error numbers, without the trailing line end.
std::string system_error_text(error_number code);

// What a failed call gives back in place of its value.
struct failure {
    error_number error = 0;
};

// The value of a call, or the system's error number when it failed.
template <typename T>
class [[nodiscard]] result {
public:
    result(T value)
        : m_value(std::move(value))
    {
    }
    result(failure failed)
        : m_error(failed.error)
    {
    }

    bool has_value() const { return m_value.has_value(); }
    explicit operator bool() const { return has_value(); }

    // Only when has_value().
    T &operator*() & { return *m_value; }
    const T &operator*() const & { return *m_value; }
    T &&operator*() && { return std::move(*m_value); }
    T *operator->() { return &*m_value; }
    const T *operator->() const { return &*m_value; }

    template <typename U>
    T value_or(U &&fallback) const &
    {
        return m_value ? *m_value : static_cast<T>(std::forward<U>(fallback));
    }
    template <typename U>
    T value_or(U &&fallback) &&
    {
        return m_value ? std::move(*m_value) : static_cast<T>(std::forward<U>(fallback));
    }

    // Why it failed; only when !has_value().
    error_number error() const { return m_error; }

private:
    std::optional<T> m_value;
    error_number m_error = 0;
};

// A call that gives nothing back but may fail.
template <>
class [[nodiscard]] result<void> {
public:
    result() = default;
    result(failure failed)
        : m_failed(true)
        , m_error(failed.error)
    {
    }

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    error_number error() const { return m_error; }

private:
    bool m_failed = false;
    error_number m_error = 0;
};

} // namespace platform
