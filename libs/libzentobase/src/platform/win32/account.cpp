/*
 * Finds the current user's profile folder through the process token and returns its path as UTF-8.
 */
#include "platform/account.h"

#include "platform/result.h"
#include "platform/win32/system.h"

#include <userenv.h>

#include <cwchar>
#include <string>

namespace platform {

result<std::string> account_home_folder()
{
    // The profile folder recorded for the process's user, whatever USERPROFILE says.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return last_error();
    }
    DWORD size = 0;
    // With no buffer this call only reports the length needed, terminator included; size stays 0
    // if it cannot.
    GetUserProfileDirectoryW(token, nullptr, &size);
    std::wstring buffer(size, L'\0');
    const bool found = size > 0 && GetUserProfileDirectoryW(token, buffer.data(), &size);
    // Read before CloseHandle, which may overwrite the last error.
    const failure failed = last_error();
    CloseHandle(token);
    if (!found) {
        return failed;
    }
    return utf8_from_wide(buffer.c_str(), static_cast<int>(std::wcslen(buffer.c_str())));
}

} // namespace platform
