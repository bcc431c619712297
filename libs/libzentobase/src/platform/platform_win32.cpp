#include "platform/account.h"
#include "platform/standard_streams.h"
#include "platform/debugging.h"
#include "platform/unicode.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/program_start.h"
#include "platform/result.h"
#include "platform/update_lock.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>
#include <aclapi.h>
#include <shellapi.h>
#include <userenv.h>
#include <sddl.h>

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

const bool has_debugger_output = true;
const bool running_program_holds_its_folder = true;

namespace {

// The failure of the system call just made.
failure last_error()
{
    return {static_cast<error_number>(GetLastError())};
}

// Windows' wide characters are UTF-16 code units.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::string utf8_from_wide(const wchar_t *text, int length)
{
    if (length <= 0) {
        return {};
    }
    return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t *>(text), static_cast<std::size_t>(length)));
}

std::wstring wide_from_utf8(const std::string &text)
{
    const std::u16string wide = utf16_from_utf8(text);
    return {reinterpret_cast<const wchar_t *>(wide.data()), wide.size()};
}

struct local_free {
    void operator()(LPWSTR *pointer) const { LocalFree(pointer); }
};

struct local_memory_free {
    void operator()(void *pointer) const { LocalFree(pointer); }
};

// The long form of a path (\\?\C:\... or \\?\UNC\server\share\...), absolute and
// with backslashes, so that a path of 260 characters and more reaches the
// file system whole. A path in that form already, or a device path, stays.
std::wstring long_path(const std::string &utf8_path)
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

// A single name inside a folder, never a path that could leave it.
bool plain_name(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos
           && name.find('\0') == std::string::npos;
}

std::string child_path(const folder_handle &folder, const std::string &utf8_name)
{
    const std::string &path = folder.utf8_path();
    return path.ends_with('/') || path.ends_with('\\') ? path + utf8_name : path + '/' + utf8_name;
}

// Information on the SID of the process's user and of the owner that it
// gives new objects: an elevated process makes its files the
// administrators' group's.
std::vector<char> token_information(HANDLE token, TOKEN_INFORMATION_CLASS what)
{
    DWORD size = 0;
    GetTokenInformation(token, what, nullptr, 0, &size);
    std::vector<char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, what, buffer.data(), size, &size)) {
        return {};
    }
    return buffer;
}

// Whether the owner of an open file is the process's user or the owner the
// process gives the files it makes.
bool owned_by_this_user(HANDLE file)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor)
        != ERROR_SUCCESS) {
        return false;
    }
    const std::unique_ptr<void, local_memory_free> descriptor_owner(descriptor);
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    const std::vector<char> user = token_information(token, TokenUser);
    const std::vector<char> default_owner = token_information(token, TokenOwner);
    CloseHandle(token);
    return owner != nullptr
           && ((!user.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid))
               || (!default_owner.empty()
                   && EqualSid(owner, reinterpret_cast<const TOKEN_OWNER *>(default_owner.data())->Owner)));
}

} // namespace

result<int> open_log_file(const std::string &utf8_path)
{
    const std::wstring path = long_path(utf8_path);
    if (path.empty()) {
        return failure{ERROR_INVALID_NAME};
    }
    // Append-only access, shared for reading and writing by the other programs
    // of the product, not inherited; a reparse point is opened itself rather
    // than followed. Without a security descriptor of its own a new file takes
    // the rights of its folder in the user's profile.
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    security.bInheritHandle = FALSE;
    const HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &security, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info{};
    constexpr DWORD refused_attributes = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    // A file that another user made there could be read or changed by them.
    const bool own_regular_file = GetFileType(handle) == FILE_TYPE_DISK
                                  && GetFileInformationByHandle(handle, &info) != 0
                                  && (info.dwFileAttributes & refused_attributes) == 0 && info.nNumberOfLinks <= 1
                                  && (!existed || owned_by_this_user(handle));
    if (!own_regular_file) {
        CloseHandle(handle);
        return failure{ERROR_ACCESS_DENIED};
    }
    // Text mode, so that every "\n" is stored as CR LF.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_TEXT);
    if (fd < 0) {
        CloseHandle(handle);
        return failure{ERROR_TOO_MANY_OPEN_FILES};
    }
    return fd;
}

result<int> open_log_file(const folder_handle &folder, const std::string &utf8_name)
{
    // The folder and those above it cannot be renamed or removed while held,
    // so the path leads into it.
    if (!folder.is_open()) {
        return failure{ERROR_INVALID_HANDLE};
    }
    if (!plain_name(utf8_name)) {
        return failure{ERROR_INVALID_NAME};
    }
    return open_log_file(child_path(folder, utf8_name));
}

void folder_traits::close(std::intptr_t native) noexcept
{
    CloseHandle(reinterpret_cast<HANDLE>(native));
}

namespace {

// Opens a folder for listing and holds it: shared for reading and writing,
// not for deletion, so that nobody can rename or remove it meanwhile.
// follow_links false: a reparse point there (a junction, a symbolic link) is
// refused.
// for_removal: with the right to delete it, which fails while another handle
// to it lacks delete sharing (a process's working directory, for one).
result<folder_handle> hold_folder(const std::string &utf8_path, bool follow_links, bool for_removal = false)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const DWORD access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | (for_removal ? DELETE : 0);
    const HANDLE handle = CreateFileW(long_path(utf8_path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    folder_handle folder(reinterpret_cast<std::intptr_t>(handle), utf8_path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) {
        return last_error();
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return failure{ERROR_DIRECTORY};
    }
    if (!follow_links) {
        // The path's own attributes as well: Wine opens what a link leads to
        // and shows the link only there.
        const DWORD at_path = GetFileAttributesW(long_path(utf8_path).c_str());
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || at_path == INVALID_FILE_ATTRIBUTES
            || (at_path & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return failure{ERROR_ACCESS_DENIED};
        }
    }
    return folder;
}

} // namespace

result<folder_handle> open_folder(const std::string &utf8_path)
{
    return hold_folder(utf8_path, true);
}

result<folder_handle> open_private_folder(const folder_handle &parent, const std::string &utf8_name)
{
    if (!parent.is_open()) {
        return failure{ERROR_INVALID_HANDLE};
    }
    if (!plain_name(utf8_name)) {
        return failure{ERROR_INVALID_NAME};
    }
    const std::string path = child_path(parent, utf8_name);
    // Without a security descriptor of its own it takes the rights that its
    // parent in the user's profile passes on. One that is there already, or
    // that another run made meanwhile, is opened as it is.
    if (!CreateDirectoryW(long_path(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return last_error();
    }
    return hold_folder(path, false);
}

result<void> remove_file(const folder_handle &folder, const std::string &utf8_name)
{
    if (!folder.is_open()) {
        return failure{ERROR_INVALID_HANDLE};
    }
    if (!plain_name(utf8_name)) {
        return failure{ERROR_INVALID_NAME};
    }
    // A symbolic link is removed itself.
    if (DeleteFileW(long_path(child_path(folder, utf8_name)).c_str()) == FALSE) {
        return last_error();
    }
    return {};
}

result<void> replace_file(const folder_handle &folder, const std::string &utf8_name, std::string_view bytes)
{
    if (!folder.is_open()) {
        return failure{ERROR_INVALID_HANDLE};
    }
    if (!plain_name(utf8_name)) {
        return failure{ERROR_INVALID_NAME};
    }
    const std::wstring target = long_path(child_path(folder, utf8_name));
    // Left over only by a run that was killed while writing; a link there is
    // removed itself.
    const std::wstring temporary = long_path(child_path(folder, '.' + utf8_name + ".tmp"));
    DeleteFileW(temporary.c_str());
    // Without a security descriptor of its own it takes the rights of its
    // folder in the user's profile, as the log files do.
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        constexpr std::size_t largest = 1u << 30;
        const auto chunk = static_cast<DWORD>(std::min(bytes.size() - done, largest));
        DWORD count = 0;
        written = WriteFile(file, bytes.data() + done, chunk, &count, nullptr) != FALSE && count > 0;
        done += count;
    }
    written = written && FlushFileBuffers(file) != FALSE;
    const failure write_failure = last_error();
    CloseHandle(file);
    if (!written) {
        DeleteFileW(temporary.c_str());
        return write_failure;
    }
    // read_file shares the deletion of the old file, so the replacement never
    // waits for it; a program that reads it otherwise (a virus scanner, an
    // indexer) holds it for a moment only.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
            != FALSE) {
            return {};
        }
        const failure failed = last_error();
        if (attempt == 20 || (failed.error != ERROR_ACCESS_DENIED && failed.error != ERROR_SHARING_VIOLATION)) {
            DeleteFileW(temporary.c_str());
            return failed;
        }
        Sleep(50);
    }
}

namespace {

// Opens the file utf8_name inside folder itself, never what a link leads to,
// and checks that it is a plain file: no reparse point, no folder.
result<unique_handle<folder_traits>> open_plain_file(const folder_handle &folder, const std::string &utf8_name,
                                                    DWORD access)
{
    if (!folder.is_open()) {
        return failure{ERROR_INVALID_HANDLE};
    }
    if (!plain_name(utf8_name)) {
        return failure{ERROR_INVALID_NAME};
    }
    const std::wstring path = long_path(child_path(folder, utf8_name));
    const HANDLE handle = CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    unique_handle<folder_traits> file(reinterpret_cast<std::intptr_t>(handle));
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) {
        return last_error();
    }
    // The path's own attributes as well, as for folders: Wine shows a link there only.
    const DWORD at_path = GetFileAttributesW(path.c_str());
    constexpr DWORD refused = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    if ((info.dwFileAttributes & refused) != 0 || at_path == INVALID_FILE_ATTRIBUTES || (at_path & refused) != 0
        || GetFileType(handle) != FILE_TYPE_DISK) {
        return failure{ERROR_ACCESS_DENIED};
    }
    return file;
}

bool set_delete(std::intptr_t handle, bool remove)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), FileDispositionInfo, &disposition,
                                      sizeof disposition)
           != FALSE;
}

} // namespace

result<std::vector<folder_entry>> list_entries(const folder_handle &folder)
{
    if (!folder.is_open()) {
        return failure{ERROR_INVALID_HANDLE};
    }
    // Read through the held handle itself: an open by path would conflict
    // with a handle held for deletion.
    const auto handle = reinterpret_cast<HANDLE>(folder.native());
    const auto buffer = std::make_unique<std::uint64_t[]>(8192);
    constexpr DWORD size = 8192 * sizeof(std::uint64_t);
    std::vector<folder_entry> entries;
    for (bool first = true;; first = false) {
        if (GetFileInformationByHandleEx(handle, first ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo,
                                         buffer.get(), size)
            == FALSE) {
            if (GetLastError() == ERROR_NO_MORE_FILES) {
                break;
            }
            return last_error();
        }
        const auto *bytes = reinterpret_cast<const unsigned char *>(buffer.get());
        for (;;) {
            const auto *info = reinterpret_cast<const FILE_FULL_DIR_INFO *>(bytes);
            const std::string name =
                utf8_from_wide(info->FileName, static_cast<int>(info->FileNameLength / sizeof(WCHAR)));
            if (name != "." && name != "..") {
                const DWORD attributes = info->FileAttributes;
                const entry_kind kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? entry_kind::other
                                        : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0  ? entry_kind::folder
                                                                                        : entry_kind::file;
                entries.push_back({name, kind});
            }
            if (info->NextEntryOffset == 0) {
                break;
            }
            bytes += info->NextEntryOffset;
        }
    }
    return entries;
}

result<folder_handle> open_folder_for_removal(const folder_handle &parent, const std::string &utf8_name)
{
    if (!parent.is_open()) {
        return failure{ERROR_INVALID_HANDLE};
    }
    if (!plain_name(utf8_name)) {
        return failure{ERROR_INVALID_NAME};
    }
    return hold_folder(child_path(parent, utf8_name), false, true);
}

result<std::string> read_file(const folder_handle &folder, const std::string &utf8_name, std::size_t limit)
{
    // Shared for deletion too: the writer renames a new file over this one meanwhile.
    const result<unique_handle<folder_traits>> opened = open_plain_file(folder, utf8_name, GENERIC_READ);
    if (!opened) {
        return failure{opened.error()};
    }
    const auto file = reinterpret_cast<HANDLE>(opened->native());
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) == FALSE) {
        return last_error();
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
        return failure{ERROR_FILE_TOO_LARGE};
    }
    std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        DWORD count = 0;
        if (ReadFile(file, content.data() + got, static_cast<DWORD>(content.size() - got), &count, nullptr) == FALSE) {
            return last_error();
        }
        if (count == 0) {
            break;
        }
        got += count;
    }
    content.resize(got);
    return content;
}

result<void> remove_folder(const folder_handle & /*parent*/, const std::string & /*utf8_name*/, folder_handle folder,
                           const std::vector<std::string> &utf8_files)
{
    if (!folder.is_open()) {
        return failure{ERROR_INVALID_HANDLE};
    }
    // All or none: each file is marked for deletion only once every one before
    // it was, and a refusal takes the marks back. A running program's file
    // refuses the mark.
    std::vector<unique_handle<folder_traits>> marked;
    const auto take_back = [&marked] {
        for (const unique_handle<folder_traits> &file : marked) {
            set_delete(file.native(), false);
        }
    };
    for (const std::string &name : utf8_files) {
        result<unique_handle<folder_traits>> file = open_plain_file(folder, name, DELETE);
        if (!file) {
            take_back();
            return failure{file.error()};
        }
        if (!set_delete(file->native(), true)) {
            const failure failed = last_error();
            take_back();
            return failed;
        }
        marked.push_back(std::move(*file));
    }
    // The files go when their last handle is closed; the folder must be empty by then.
    marked.clear();
    // Gone once it is closed, at the end of this call.
    if (!set_delete(folder.native(), true)) {
        return last_error();
    }
    return {};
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

bool same_output(int first_fd, int second_fd)
{
    // The runtime may end the process on a descriptor that was never valid.
    if (first_fd < 0 || second_fd < 0) {
        return false;
    }
    const auto handle_of = [](int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); };
    const HANDLE first = handle_of(first_fd);
    const HANDLE second = handle_of(second_fd);
    if (first == INVALID_HANDLE_VALUE || second == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (first == second) {
        return true;
    }
    // A process has one console at most.
    DWORD mode = 0;
    if (GetConsoleMode(first, &mode) && GetConsoleMode(second, &mode)) {
        return true;
    }
    BY_HANDLE_FILE_INFORMATION first_info{};
    BY_HANDLE_FILE_INFORMATION second_info{};
    return GetFileType(first) == FILE_TYPE_DISK && GetFileType(second) == FILE_TYPE_DISK
           && GetFileInformationByHandle(first, &first_info) && GetFileInformationByHandle(second, &second_info)
           && first_info.dwVolumeSerialNumber == second_info.dwVolumeSerialNumber
           && first_info.nFileIndexHigh == second_info.nFileIndexHigh
           && first_info.nFileIndexLow == second_info.nFileIndexLow;
}

result<void> cut_file_end(int /*fd*/, std::size_t /*count*/)
{
    // The file's length counts the CR of every line end, which the bytes
    // written do not: the caller falls back on starting a fresh line.
    return failure{ERROR_NOT_SUPPORTED};
}

void close_file(int fd)
{
    _close(fd);
}

void debugger_output(const char16_t *text)
{
    OutputDebugStringW(reinterpret_cast<const wchar_t *>(text));
}

void console_stream_traits::close(std::intptr_t native) noexcept
{
    CloseHandle(reinterpret_cast<HANDLE>(native));
}

stream_write console_stream::write(std::string_view bytes)
{
    // The runtime may end the process on a descriptor that was never valid.
    const HANDLE handle = m_fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(m_fd)) : INVALID_HANDLE_VALUE;
    DWORD state = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetFileType(handle) != FILE_TYPE_PIPE
        || !GetNamedPipeHandleStateW(handle, &state, nullptr, nullptr, nullptr, nullptr, 0)) {
        // A console or a file takes every line.
        return {write_all(m_fd, bytes), false};
    }
    // A pipe: switched to not waiting for the length of this one write,
    // which then takes what its free space holds. The write goes to the
    // handle itself, so the runtime's text mode is done here: CR LF.
    std::string text;
    text.reserve(bytes.size() + 2);
    for (const char c : bytes) {
        if (c == '\n') {
            text += '\r';
        }
        text += c;
    }
    const DWORD read_mode = state & PIPE_READMODE_MESSAGE;
    DWORD nowait = read_mode | PIPE_NOWAIT;
    const bool switched = (state & PIPE_NOWAIT) == 0 && SetNamedPipeHandleState(handle, &nowait, nullptr, nullptr);
    DWORD written = 0;
    const BOOL wrote = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    if (switched) {
        DWORD wait = read_mode | PIPE_WAIT;
        SetNamedPipeHandleState(handle, &wait, nullptr, nullptr);
    }
    // The bytes given whose text went out whole.
    stream_write outcome;
    std::size_t taken = 0;
    for (const char c : bytes) {
        taken += c == '\n' ? 2 : 1;
        if (taken > written) {
            break;
        }
        ++outcome.written;
    }
    // A full pipe takes less and says so by success; a pipe without reader fails.
    outcome.would_wait = wrote && written < text.size();
    return outcome;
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

result<std::string> account_home_folder()
{
    // The profile folder recorded for the process's user, whatever USERPROFILE says.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return last_error();
    }
    DWORD size = 0;
    GetUserProfileDirectoryW(token, nullptr, &size);
    std::wstring buffer(size, L'\0');
    const bool found = size > 0 && GetUserProfileDirectoryW(token, buffer.data(), &size);
    const failure failed = last_error();
    CloseHandle(token);
    if (!found) {
        return failed;
    }
    return utf8_from_wide(buffer.c_str(), static_cast<int>(std::wcslen(buffer.c_str())));
}

result<std::vector<listed_file>> list_files(const folder_handle &folder,
                                            const std::function<bool(std::string_view)> &wanted)
{
    if (!folder.is_open()) {
        return failure{ERROR_INVALID_HANDLE};
    }
    // By its path, which cannot change while the folder is held.
    const std::wstring pattern = long_path(folder.utf8_path()) + L"\\*";
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return std::vector<listed_file>{};
        }
        return last_error();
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

void held_file_traits::close(std::intptr_t native) noexcept
{
    CloseHandle(reinterpret_cast<HANDLE>(native));
}

result<program_reader> open_program_file(const std::string &utf8_path)
{
    // Shared for reading only: the system's own start of the program may read
    // it, nobody may write, rename or delete it until it is released.
    held_file file(reinterpret_cast<std::intptr_t>(CreateFileW(long_path(utf8_path).c_str(), GENERIC_READ,
                                                               FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                                               nullptr)));
    const auto handle = reinterpret_cast<HANDLE>(file.native());
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return failure{ERROR_INVALID_FUNCTION};
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        return last_error();
    }
    return program_reader(std::move(file), held_file(), static_cast<std::uint64_t>(size.QuadPart));
}

result<void> program_reader::startable() const
{
    // The start itself asks; the file cannot change until then.
    return {};
}

result<std::size_t> program_reader::read(char *buffer, std::size_t size)
{
    DWORD read = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(reinterpret_cast<HANDLE>(m_file.native()), buffer, wanted, &read, nullptr)) {
        return last_error();
    }
    return static_cast<std::size_t>(read);
}

result<held_file> program_reader::hold()
{
    return std::move(m_file);
}

std::string held_program_path(const held_file & /*file*/, const std::string &utf8_path)
{
    return startable_path(utf8_path);
}

void exec_held_program(const held_file & /*file*/, char *const /*argv*/[], const char * /*script_path*/)
{
}

std::string crash_reason(int exit_code)
{
    // The framework reports the exception code that ended the process.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(exit_code)));
    return text;
}

std::string startable_path(const std::string &utf8_path)
{
    const std::wstring path = wide_from_utf8(utf8_path);
    if (path.size() < MAX_PATH) {
        return utf8_path;
    }
    // The short form needs no long path support from the starting code; a
    // volume without short names keeps the long one.
    const std::wstring full = long_path(utf8_path);
    const DWORD size = GetShortPathNameW(full.c_str(), nullptr, 0);
    std::wstring short_path(size, L'\0');
    const DWORD length = size == 0 ? 0 : GetShortPathNameW(full.c_str(), short_path.data(), size);
    if (length > 0 && length < size) {
        short_path.resize(length);
        if (short_path.starts_with(L"\\\\?\\UNC\\")) {
            short_path = L"\\\\" + short_path.substr(8);
        } else if (short_path.starts_with(L"\\\\?\\")) {
            short_path = short_path.substr(4);
        }
        if (short_path.size() < MAX_PATH) {
            return utf8_from_wide(short_path.data(), static_cast<int>(short_path.size()));
        }
    }
    return utf8_from_wide(full.data(), static_cast<int>(full.size()));
}

std::string windows_installer_path()
{
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
        if (length == 0) {
            return {};
        }
        // Too small a buffer gives the size needed, the terminator included.
        if (length < folder.size()) {
            folder.resize(length);
            break;
        }
        folder.resize(length);
    }
    folder += L"\\msiexec.exe";
    return utf8_from_wide(folder.data(), static_cast<int>(folder.size()));
}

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
    const std::string &utf8_folder = data_folder.utf8_path();
    // Global rather than Local, which is one per session: a user can have
    // several sessions at a time.
    std::wstring digest(16, L'0');
    std::uint64_t value = folder_digest(utf8_folder);
    for (auto digit = digest.rbegin(); digit != digest.rend(); ++digit, value >>= 4) {
        *digit = L"0123456789abcdef"[value & 0xF];
    }
    const std::wstring name = L"Global\\updater-" + user_sid() + L"-" + digest;
    // Not inheritable: a child must not keep the lock after the updater has ended.
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        return last_error();
    }
    switch (WaitForSingleObject(mutex, 0)) {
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

std::string system_error_text(error_number code)
{
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text(buffer != nullptr ? buffer : L"", length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return text.empty() ? "unknown error" : utf8_from_wide(text.data(), static_cast<int>(text.size()));
}

namespace {

std::wstring native_program(const std::string &utf8_program)
{
    std::wstring program = wide_from_utf8(utf8_program);
    std::replace(program.begin(), program.end(), L'/', L'\\');
    return program;
}

struct com_apartment {
    // The shell may hand the start to COM objects; a thread that has COM in
    // another mode already keeps it.
    com_apartment()
        : initialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
    {
    }
    ~com_apartment()
    {
        if (initialised) {
            CoUninitialize();
        }
    }
    com_apartment(const com_apartment &) = delete;
    com_apartment &operator=(const com_apartment &) = delete;

    bool initialised;
};

} // namespace

result<void> check_start(const std::string &utf8_program, const std::string &utf8_parameters)
{
    // The program path is the first element of the command line, as the
    // framework's start has it, so that it is looked for the same way.
    std::wstring line = L"\"" + native_program(utf8_program) + L"\"";
    if (!utf8_parameters.empty()) {
        line += L' ' + wide_from_utf8(utf8_parameters);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &process)
        != FALSE) {
        // Its first instruction has not run yet.
        TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return {};
    }
    return last_error();
}

namespace {

// The system's error for a failed shell start that set none: the shell's own
// code in its instance handle (SE_ERR_*), of which 2, 3, 5 and 8 are the
// system's numbers already.
error_number shell_start_error(HINSTANCE instance)
{
    switch (reinterpret_cast<INT_PTR>(instance)) {
    case SE_ERR_FNF:
    case SE_ERR_PNF:
    case SE_ERR_ACCESSDENIED:
    case SE_ERR_OOM:
        return static_cast<error_number>(reinterpret_cast<INT_PTR>(instance));
    case SE_ERR_SHARE:
        return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
        return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
        return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND:
        return ERROR_DLL_NOT_FOUND;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace

result<process_handle> start_elevated(const std::string &utf8_program, const std::string &utf8_parameters)
{
    const std::wstring program = native_program(utf8_program);
    const std::wstring arguments = wide_from_utf8(utf8_parameters);
    std::wstring directory(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
        if (length < directory.size()) {
            directory.resize(length);
            break;
        }
        directory.resize(length);
    }

    const com_apartment com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The process handle to wait on; no message box of the shell's own: the
    // updater has no window, and its log tells what went wrong.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_UNICODE;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = arguments.empty() ? nullptr : arguments.c_str();
    // An elevated program would otherwise start in the system folder.
    info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info) == FALSE) {
        // Only the system's ERROR_CANCELLED means that the prompt was declined.
        const DWORD error = GetLastError();
        return failure{error != NO_ERROR ? static_cast<error_number>(error) : shell_start_error(info.hInstApp)};
    }
    if (info.hProcess == nullptr) {
        // Handed to a running program rather than started: nothing to wait on.
        return failure{ERROR_INVALID_HANDLE};
    }
    return process_handle(reinterpret_cast<std::intptr_t>(info.hProcess));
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
