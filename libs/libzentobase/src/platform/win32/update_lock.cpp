#include "platform/update_lock.h"

#include "platform/files.h"
#include "platform/result.h"
#include "platform/win32/system.h"

#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

namespace {

// The user's SID as text ("S-1-5-21-..."); empty when it cannot be read.
std::wstring user_sid()
{
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) {
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // Allocated as a whole object of the kind that new aligns for any type.
    const auto buffer = std::make_unique<std::uint64_t[]>(size / sizeof(std::uint64_t) + 1);
    std::wstring result;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.get(), size, &size) != FALSE) {
        wchar_t *text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER *>(buffer.get())->User.Sid, &text) != FALSE) {
            result = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return result;
}

// FNV-1a over the folder's path in one spelling: a mutex name cannot hold
// the path itself (backslashes, length).
std::uint64_t folder_digest(const std::string &utf8_folder)
{
    std::wstring folder = wide_from_utf8(utf8_folder);
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    std::wstring upper(folder.size(), L'\0');
    if (!folder.empty()
        && LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, folder.c_str(), static_cast<int>(folder.size()),
                         upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0)
               == static_cast<int>(folder.size())) {
        folder = upper;
    }
    std::uint64_t digest = 14695981039346656037ULL;
    for (const wchar_t unit : folder) {
        digest = (digest ^ static_cast<std::uint16_t>(unit)) * 1099511628211ULL;
    }
    return digest;
}

// The mutex's name for data_folder. Global rather than Local, which is one
// per session: a user can have several sessions at a time.
std::wstring lock_name(const folder_handle &data_folder)
{
    std::wstring digest(16, L'0');
    std::uint64_t value = folder_digest(data_folder.utf8_path());
    for (auto digit = digest.rbegin(); digit != digest.rend(); ++digit, value >>= 4) {
        *digit = L"0123456789abcdef"[value & 0xF];
    }
    return L"Global\\updater-" + user_sid() + L"-" + digest;
}

// How long a start waits for the lock: a reader holds it for the moment of
// its question only, an update for the whole run.
constexpr DWORD askingHolderWait = 500;

} // namespace

void update_lock_traits::close(std::intptr_t native) noexcept
{
    const auto mutex = reinterpret_cast<HANDLE>(native);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

result<update_lock> acquire_update_lock(const folder_handle &data_folder)
{
    if (!data_folder.is_open()) {
        return failure{ERROR_PATH_NOT_FOUND};
    }
    // Not inheritable: a child must not keep the lock after the updater has ended.
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, lock_name(data_folder).c_str());
    if (mutex == nullptr) {
        return last_error();
    }
    switch (WaitForSingleObject(mutex, askingHolderWait)) {
    case WAIT_OBJECT_0:
    // Its last holder ended without releasing it: the lock is free.
    case WAIT_ABANDONED:
        return update_lock(reinterpret_cast<std::intptr_t>(mutex));
    case WAIT_TIMEOUT:
        CloseHandle(mutex);
        return update_lock();
    default: {
        const failure failed = last_error();
        CloseHandle(mutex);
        return failed;
    }
    }
}

result<bool> update_lock_held(const folder_handle &data_folder)
{
    if (!data_folder.is_open()) {
        return failure{ERROR_PATH_NOT_FOUND};
    }
    // Opened, never made: without the mutex nobody holds it.
    const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, lock_name(data_folder).c_str());
    if (mutex == nullptr) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return false;
        }
        return last_error();
    }
    // A mutex tells its holder to nobody else: it is taken for the moment of
    // the question, which a start waits out.
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        ReleaseMutex(mutex);
    }
    const failure failed = last_error();
    CloseHandle(mutex);
    if (waited == WAIT_FAILED) {
        return failed;
    }
    return waited == WAIT_TIMEOUT;
}

} // namespace platform
