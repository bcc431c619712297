#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>

namespace platform {

namespace {

std::string utf8_from_wide(const wchar_t *text, int length)
{
    if (length <= 0) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    return result;
}

std::wstring wide_from_utf8(const std::string &text)
{
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), size);
    return result;
}

struct local_free {
    void operator()(LPWSTR *pointer) const { LocalFree(pointer); }
};

} // namespace

int open_log_file(const std::string &utf8_path)
{
    const std::wstring path = wide_from_utf8(utf8_path);
    if (path.empty()) {
        return -1;
    }
    // Append-only access, shared for reading and writing by the other programs
    // of the product, not inherited; a reparse point is opened itself rather
    // than followed. Without a security descriptor of its own a new file takes
    // the rights of its folder in the user's profile.
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    security.bInheritHandle = FALSE;
    const HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &security, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    constexpr DWORD refused_attributes = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    const bool own_regular_file = GetFileType(handle) == FILE_TYPE_DISK
                                  && GetFileInformationByHandle(handle, &info) != 0
                                  && (info.dwFileAttributes & refused_attributes) == 0 && info.nNumberOfLinks <= 1;
    if (!own_regular_file) {
        CloseHandle(handle);
        return -1;
    }
    // Text mode, so that every "\n" is stored as CR LF.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_TEXT);
    if (fd < 0) {
        CloseHandle(handle);
    }
    return fd;
}

std::size_t write_all(int fd, std::string_view bytes)
{
    // The runtime's text mode turns "\n" into CR LF, on files and on
    // redirected standard streams alike; the count is of the bytes given.
    std::size_t written = 0;
    while (written < bytes.size()) {
        constexpr std::size_t largest = 1u << 30;
        const auto chunk = static_cast<unsigned>(std::min(bytes.size() - written, largest));
        const int result = _write(fd, bytes.data() + written, chunk);
        if (result <= 0) {
            break;
        }
        written += std::min(static_cast<std::size_t>(result), std::size_t{chunk});
    }
    return written;
}

bool cut_file_end(int /*fd*/, std::size_t /*count*/)
{
    // The file's length counts the CR of every line end, which the bytes
    // written do not: the caller falls back on starting a fresh line.
    return false;
}

void close_file(int fd)
{
    _close(fd);
}

void debugger_output(const char16_t *text)
{
    OutputDebugStringW(reinterpret_cast<const wchar_t *>(text));
}

void survive_broken_pipes()
{
    // Windows raises no signal on a broken pipe: the write just fails.
}

void reserve_standard_streams()
{
    // A process without a console has no standard handles, and opening a file
    // never makes one of them.
}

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

bool debugger_present()
{
    return IsDebuggerPresent() != FALSE;
}

void debug_break()
{
    DebugBreak();
}

std::string executable_path()
{
    // The path may be longer than MAX_PATH; a full buffer means it was cut.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            return {};
        }
        if (length < size) {
            return utf8_from_wide(buffer.data(), static_cast<int>(length));
        }
        if (buffer.size() >= 65536) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::vector<listed_file>> list_files(const std::string &utf8_folder,
                                                   const std::function<bool(std::string_view)> &wanted)
{
    const std::wstring pattern = wide_from_utf8(utf8_folder) + L"\\*";
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return std::vector<listed_file>{};
        }
        return std::nullopt;
    }
    // 100-nanosecond intervals since 1601-01-01, and where 1970 begins in them.
    constexpr std::int64_t ticks_per_ms = 10'000;
    constexpr std::int64_t unix_epoch_ticks = 116'444'736'000'000'000;
    std::vector<listed_file> files;
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN)) != 0) {
            continue;
        }
        std::string name = utf8_from_wide(found.cFileName, static_cast<int>(wcslen(found.cFileName)));
        if (!wanted(name)) {
            continue;
        }
        const std::int64_t ticks = static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32U)
            | found.ftLastWriteTime.dwLowDateTime);
        const std::int64_t since_epoch = ticks - unix_epoch_ticks;
        const std::int64_t ms = since_epoch / ticks_per_ms - (since_epoch % ticks_per_ms < 0 ? 1 : 0);
        files.push_back({std::move(name), ms});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

opened_process open_process(std::uint32_t pid)
{
    opened_process opened;
    // The right to wait and nothing more: the updater neither reads nor ends it.
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process != nullptr) {
        opened.outcome = opened_process::result::opened;
        opened.handle = reinterpret_cast<process_handle>(process);
        return opened;
    }
    const DWORD error = GetLastError();
    // What the system answers for an id that no process has.
    if (error == ERROR_INVALID_PARAMETER) {
        opened.outcome = opened_process::result::not_running;
    } else {
        opened.error = static_cast<int>(error);
    }
    return opened;
}

void close_process(process_handle handle)
{
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

namespace {

// Whether the runtime's stream leads to a handle of its own. A process without
// a console that was given no handle for a stream has none here (or a stale
// one, whose file type is unknown).
bool has_valid_handle(FILE *stream)
{
    const int fd = _fileno(stream);
    if (fd < 0) {
        return false;
    }
    const std::intptr_t os_handle = _get_osfhandle(fd);
    // -2: the runtime's mark for a stream without a console.
    if (os_handle == -1 || os_handle == -2 || os_handle == 0) {
        return false;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

stream_outcome reopen_on_console(FILE *stream, int standard_fd, bool keep, const char *device, const char *mode)
{
    if (keep) {
        return stream_outcome::kept;
    }
    FILE *reopened = nullptr;
    if (freopen_s(&reopened, device, mode, stream) != 0) {
        return stream_outcome::reopen_failed;
    }
    // The log writes to the standard descriptor itself, which the reopened
    // stream may not have been given.
    const int fd = _fileno(stream);
    if (fd >= 0 && fd != standard_fd) {
        _dup2(fd, standard_fd);
    }
    return stream_outcome::reopened;
}

} // namespace

console_attachment attach_console(console_request request)
{
    console_attachment attachment;
    if (GetConsoleWindow() != nullptr) {
        attachment.outcome = console_attachment::result::already_has_console;
        return attachment;
    }
    // Judged before attaching: a stream that the parent redirected (to a file,
    // a pipe) must keep its target rather than go to the console.
    const bool keep_input = has_valid_handle(stdin);
    const bool keep_output = has_valid_handle(stdout);
    const bool keep_error = has_valid_handle(stderr);

    bool attached = false;
    if (request == console_request::create_new) {
        FreeConsole();
        attached = AllocConsole() != FALSE;
    } else {
        attached = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
    }
    if (!attached) {
        attachment.outcome = console_attachment::result::unavailable;
        return attachment;
    }
    attachment.outcome = console_attachment::result::attached;
    attachment.input = reopen_on_console(stdin, 0, keep_input, "CONIN$", "r");
    attachment.output = reopen_on_console(stdout, 1, keep_output, "CONOUT$", "w");
    attachment.error = reopen_on_console(stderr, 2, keep_error, "CONOUT$", "w");
    return attachment;
}

held_file hold_program_file(const std::string &utf8_path)
{
    // Shared for reading only: the system's own start of the program may read
    // it, nobody may write, rename or delete it until it is released.
    const HANDLE handle = CreateFileW(wide_from_utf8(utf8_path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return no_held_file;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return no_held_file;
    }
    return reinterpret_cast<held_file>(handle);
}

std::ptrdiff_t read_held_file(held_file file, char *buffer, std::size_t size)
{
    DWORD read = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(reinterpret_cast<HANDLE>(file), buffer, wanted, &read, nullptr)) {
        return -1;
    }
    return static_cast<std::ptrdiff_t>(read);
}

void release_held_file(held_file file)
{
    CloseHandle(reinterpret_cast<HANDLE>(file));
}

std::string held_program_path(held_file /*file*/, const std::string &utf8_path)
{
    return utf8_path;
}

void exec_held_program(held_file /*file*/, char *const /*argv*/[], bool /*script*/)
{
}

std::string crash_reason(int exit_code)
{
    // The framework reports the exception code that ended the process.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(exit_code)));
    return text;
}

} // namespace platform
