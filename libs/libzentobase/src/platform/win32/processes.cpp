#include "platform/processes.h"

#include "platform/result.h"
#include "platform/win32/system.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

struct local_free {
    void operator()(LPWSTR *pointer) const { LocalFree(pointer); }
};

// The snapshot and the processes opened to read their paths.
struct kernel_object_traits {
    static void close(std::intptr_t native) noexcept { CloseHandle(reinterpret_cast<HANDLE>(native)); }
};
using kernel_object = unique_handle<kernel_object_traits>;

// The full Win32 path of a process's image, empty when it cannot be had.
std::string image_path(DWORD pid)
{
    const HANDLE opened = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (opened == nullptr) {
        return {};
    }
    const kernel_object process(reinterpret_cast<std::intptr_t>(opened));
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        auto length = static_cast<DWORD>(buffer.size());
        if (QueryFullProcessImageNameW(reinterpret_cast<HANDLE>(process.native()), 0, buffer.data(), &length)
            != FALSE) {
            return utf8_from_wide(buffer.data(), static_cast<int>(length));
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

std::vector<std::string> utf8_arguments(int argc, char **argv)
{
    int count = 0;
    const std::unique_ptr<LPWSTR, local_free> wide(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::string> arguments;
    if (wide != nullptr && count == argc) {
        for (int i = 0; i < count; ++i) {
            const wchar_t *const argument = wide.get()[i];
            arguments.push_back(utf8_from_wide(argument, static_cast<int>(wcslen(argument))));
        }
        return arguments;
    }
    // The runtime split the command line differently: keep its own reading.
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

void enable_safe_search_mode()
{
    // The result does not matter: an older system keeps its default order.
    SetSearchPathMode(BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE | BASE_SEARCH_PATH_PERMANENT);
}

result<std::string> executable_path()
{
    // The path may be longer than MAX_PATH; a full buffer means it was cut.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            return last_error();
        }
        if (length < size) {
            return utf8_from_wide(buffer.data(), static_cast<int>(length));
        }
        if (buffer.size() >= 65536) {
            return failure{ERROR_INSUFFICIENT_BUFFER};
        }
        buffer.resize(buffer.size() * 2);
    }
}

result<process_handle> open_process(std::uint32_t pid)
{
    // The right to wait and nothing more: the updater neither reads nor ends it.
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process != nullptr) {
        return process_handle(reinterpret_cast<std::intptr_t>(process));
    }
    // What the system answers for an id that no process has.
    if (GetLastError() == ERROR_INVALID_PARAMETER) {
        return process_handle();
    }
    return last_error();
}

void process_traits::close(std::intptr_t native) noexcept
{
    CloseHandle(reinterpret_cast<HANDLE>(native));
}

bool process_running(const process_handle &process)
{
    return WaitForSingleObject(reinterpret_cast<HANDLE>(process.native()), 0) == WAIT_TIMEOUT;
}

namespace {

// The creation time of an open process, in 100 ns units since 1601, as text.
result<std::string> creation_time(HANDLE process)
{
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (GetProcessTimes(process, &created, &exited, &kernel, &user) == FALSE) {
        return last_error();
    }
    return std::to_string((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}

} // namespace

result<process_identity> identify_process(std::uint32_t pid)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return last_error();
    }
    const result<std::string> start = creation_time(process);
    CloseHandle(process);
    if (!start) {
        return failure{start.error()};
    }
    return process_identity{pid, *start};
}

bool process_alive(const process_identity &identity)
{
    // A process that cannot even be asked this much is none of this user's.
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, identity.pid);
    if (process == nullptr) {
        return false;
    }
    const result<std::string> start = creation_time(process);
    const bool alive = start && *start == identity.start && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

result<std::uint32_t> process_id(const process_handle &process)
{
    const DWORD pid = GetProcessId(reinterpret_cast<HANDLE>(process.native()));
    if (pid == 0) {
        return last_error();
    }
    return static_cast<std::uint32_t>(pid);
}

std::string crash_reason(int exit_code)
{
    // The framework reports the exception code that ended the process.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(exit_code)));
    return text;
}

result<std::vector<running_process>> list_processes()
{
    const kernel_object snapshot(reinterpret_cast<std::intptr_t>(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)));
    // INVALID_HANDLE_VALUE is no handle to unique_handle either.
    if (!snapshot.is_open()) {
        return last_error();
    }
    const auto handle = reinterpret_cast<HANDLE>(snapshot.native());
    std::vector<running_process> processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(handle, &entry); more != FALSE; more = Process32NextW(handle, &entry)) {
        // The idle and system processes have no image file.
        if (entry.th32ProcessID == 0) {
            continue;
        }
        std::string path = image_path(entry.th32ProcessID);
        if (!path.empty()) {
            processes.push_back({static_cast<std::uint32_t>(entry.th32ProcessID), std::move(path)});
        }
    }
    return processes;
}

result<std::uint32_t> process_exit_code(const process_handle &process)
{
    DWORD code = 0;
    if (GetExitCodeProcess(reinterpret_cast<HANDLE>(process.native()), &code) == FALSE) {
        return last_error();
    }
    return static_cast<std::uint32_t>(code);
}

} // namespace platform
