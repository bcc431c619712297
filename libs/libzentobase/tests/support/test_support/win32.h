#pragma once

// Windows only, header-only and without the framework (only the platform
// layer), so that the plain child programs of the tests can use it too:
// <windows.h>, handle owners, UTF-8 and UTF-16, the command line quoting and
// starting a process.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/unicode.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support::win32 {

struct handle_closer {
    void operator()(HANDLE handle) const
    {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};
using unique_handle = std::unique_ptr<void, handle_closer>;

inline std::string utf8(std::wstring_view text)
{
    return platform::utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t *>(text.data()), text.size()));
}

inline std::wstring wide(std::string_view utf8Text)
{
    const std::u16string text = platform::utf16_from_utf8(utf8Text);
    return {reinterpret_cast<const wchar_t *>(text.data()), text.size()};
}

// One argument in the quoting that CommandLineToArgvW and the runtime undo.
inline std::wstring quoted(std::wstring_view argument)
{
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// The program's own name first, then its arguments.
inline std::wstring commandLine(const std::vector<std::wstring> &arguments)
{
    std::wstring line;
    for (const std::wstring &argument : arguments) {
        line += (line.empty() ? L"" : L" ") + win32::quoted(argument);
    }
    return line;
}

// A file that a child process can take as a standard handle; null when it
// cannot be opened. Writing creates or empties it.
inline unique_handle inheritableFile(const std::wstring &path, bool write)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file = CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    return unique_handle(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

struct StandardHandles {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
};

struct Launch {
    std::wstring program = {};
    // The program's own name first.
    std::vector<std::wstring> arguments = {};
    DWORD flags = 0;
    // Given, the child gets exactly these (a null one: none at all).
    std::optional<StandardHandles> handles = std::nullopt;
    bool inheritHandles = false;
    // A CREATE_UNICODE_ENVIRONMENT block; empty: this process's environment.
    std::wstring environment = {};
};

struct Process {
    unique_handle process;
    unique_handle thread;
    // GetLastError of a failed start, 0 when it started.
    DWORD startError = 0;

    bool started() const { return process != nullptr; }
};

inline Process startProcess(Launch launch)
{
    std::wstring line = commandLine(launch.arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (launch.handles) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = launch.handles->input;
        startup.hStdOutput = launch.handles->output;
        startup.hStdError = launch.handles->error;
    }
    PROCESS_INFORMATION information{};
    Process process;
    if (CreateProcessW(launch.program.c_str(), line.data(), nullptr, nullptr, launch.inheritHandles ? TRUE : FALSE,
                       launch.flags, launch.environment.empty() ? nullptr : launch.environment.data(), nullptr,
                       &startup, &information)
        == FALSE) {
        process.startError = GetLastError();
        return process;
    }
    process.process.reset(information.hProcess);
    process.thread.reset(information.hThread);
    return process;
}

// The exit code; none when the process is still running after the timeout,
// which then ends it with 99.
inline std::optional<DWORD> waitForExit(HANDLE process, DWORD timeoutMs = 60'000)
{
    if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process, 99);
        return std::nullopt;
    }
    DWORD code = 0;
    if (GetExitCodeProcess(process, &code) == FALSE) {
        return std::nullopt;
    }
    return code;
}

} // namespace test_support::win32
