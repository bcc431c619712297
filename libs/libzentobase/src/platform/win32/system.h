#pragma once

// What the Win32 files of the platform layer share: windows.h as they all want
// it, the error of the call just made, the conversions between UTF-8 and the
// system's wide strings, the long form of a path.

#include "platform/result.h"
#include "platform/unicode.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The failure of the system call just made.
inline failure last_error()
{
    return {static_cast<error_number>(GetLastError())};
}

// Windows' wide characters are UTF-16 code units.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline std::string utf8_from_wide(const wchar_t *text, int length)
{
    if (length <= 0) {
        return {};
    }
    return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t *>(text), static_cast<std::size_t>(length)));
}

inline std::wstring wide_from_utf8(const std::string &text)
{
    const std::u16string wide = utf16_from_utf8(text);
    return {reinterpret_cast<const wchar_t *>(wide.data()), wide.size()};
}

// The long form of a path (\\?\C:\... or \\?\UNC\server\share\...), absolute and
// with backslashes, so that a path of 260 characters and more reaches the
// file system whole. A path in that form already, or a device path, stays.
inline std::wstring long_path(const std::string &utf8_path)
{
    std::wstring path = wide_from_utf8(utf8_path);
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
        return path;
    }
    std::replace(path.begin(), path.end(), L'/', L'\\');
    if (path.empty()) {
        return path;
    }
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
        return path;
    }
    full.resize(length);
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

// A long form made plain again (C:\..., \\server\share\...), as a start or a
// user reads a path.
inline std::wstring plain_path(std::wstring path)
{
    if (path.starts_with(L"\\\\?\\UNC\\")) {
        return L"\\\\" + path.substr(8);
    }
    if (path.starts_with(L"\\\\?\\")) {
        return path.substr(4);
    }
    return path;
}

} // namespace platform
