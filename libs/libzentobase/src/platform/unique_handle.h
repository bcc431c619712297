#pragma once

// The one owner of every native handle of the platform layer: a descriptor on
// Linux, a HANDLE on Windows, both held in an intptr_t.

#include <cstdint>
#include <utility>

namespace platform {

// Traits::close(native) gives back one kind of handle; each system defines it
// in its file of the concept. -1 is no handle: no system gives that out for the
// kinds here.
template <typename Traits>
class unique_handle {
public:
    using native_type = std::intptr_t;
    static constexpr native_type none = -1;

    unique_handle() = default;
    // Takes over native.
    explicit unique_handle(native_type native) noexcept
        : m_native(native)
    {
    }
    ~unique_handle() { reset(); }
    unique_handle(unique_handle &&other) noexcept
        : m_native(other.release())
    {
    }
    unique_handle &operator=(unique_handle &&other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    unique_handle(const unique_handle &) = delete;
    unique_handle &operator=(const unique_handle &) = delete;

    bool is_open() const { return m_native != none; }
    explicit operator bool() const { return is_open(); }
    native_type native() const { return m_native; }

    // Gives the handle up without closing it.
    native_type release() noexcept { return std::exchange(m_native, none); }

    // Closes the handle held, if any, and takes over native.
    void reset(native_type native = none) noexcept
    {
        const native_type old = std::exchange(m_native, native);
        if (old != none) {
            Traits::close(old);
        }
    }

private:
    native_type m_native = none;
};

} // namespace platform
