#include "platform/file_identity.h"

#include "platform/result.h"
#include "platform/unique_handle.h"
#include "platform/win32/system.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

const bool file_names_ignore_case = true;

namespace {

struct file_traits {
    static void close(std::intptr_t native) noexcept { CloseHandle(reinterpret_cast<HANDLE>(native)); }
};

// Whole 64-bit value of two 32-bit halves.
std::uint64_t join(DWORD high, DWORD low)
{
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// The fixed file version of path's version resource, empty without one.
std::string fixed_file_version(const std::wstring &path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return {};
    }
    std::vector<unsigned char> data(size);
    if (GetFileVersionInfoW(path.c_str(), 0, size, data.data()) == FALSE) {
        return {};
    }
    void *block = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", &block, &length) == FALSE || length < sizeof(VS_FIXEDFILEINFO)) {
        return {};
    }
    const auto *const info = static_cast<const VS_FIXEDFILEINFO *>(block);
    if (info->dwSignature != VS_FFI_SIGNATURE) {
        return {};
    }
    return std::to_string(HIWORD(info->dwFileVersionMS)) + '.' + std::to_string(LOWORD(info->dwFileVersionMS)) + '.'
           + std::to_string(HIWORD(info->dwFileVersionLS)) + '.' + std::to_string(LOWORD(info->dwFileVersionLS));
}

} // namespace

result<file_identity> read_file_identity(const std::string &utf8_path)
{
    const std::wstring path = long_path(utf8_path);
    // Its attributes only, shared in every way: a running program's file too.
    const unique_handle<file_traits> file(reinterpret_cast<std::intptr_t>(
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    // INVALID_HANDLE_VALUE is no handle to unique_handle either.
    if (!file.is_open()) {
        return last_error();
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(reinterpret_cast<HANDLE>(file.native()), &information) == FALSE) {
        return last_error();
    }
    // 100 ns steps since 1601-01-01, of which 1970-01-01 is this many.
    constexpr std::int64_t unix_epoch = 116'444'736'000'000'000;
    const auto written = static_cast<std::int64_t>(
        join(information.ftLastWriteTime.dwHighDateTime, information.ftLastWriteTime.dwLowDateTime));

    file_identity identity;
    identity.size = join(information.nFileSizeHigh, information.nFileSizeLow);
    identity.modified_ns = (written - unix_epoch) * 100;
    identity.file_id = join(information.nFileIndexHigh, information.nFileIndexLow);
    identity.volume = information.dwVolumeSerialNumber;
    identity.version = fixed_file_version(path);
    if (identity.version.empty()) {
        // The version functions load the file as a module, which some
        // systems refuse in the long form.
        std::wstring plain = wide_from_utf8(utf8_path);
        std::replace(plain.begin(), plain.end(), L'/', L'\\');
        identity.version = fixed_file_version(plain);
    }
    return identity;
}

} // namespace platform
