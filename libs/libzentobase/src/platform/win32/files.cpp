#include "platform/files.h"

#include "platform/result.h"
#include "platform/win32/system.h"

#include <aclapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace {

struct local_memory_free {
    void operator()(void *pointer) const { LocalFree(pointer); }
};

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

result<folder_handle> open_existing_folder(const folder_handle &parent, const std::string &utf8_name)
{
    if (!parent.is_open()) {
        return failure{ERROR_INVALID_HANDLE};
    }
    if (!plain_name(utf8_name)) {
        return failure{ERROR_INVALID_NAME};
    }
    return hold_folder(child_path(parent, utf8_name), false);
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

result<void> overwrite_file(const folder_handle &folder, const std::string &utf8_name, std::string_view bytes)
{
    if (bytes.size() > std::size_t{1} << 30) {
        return failure{ERROR_INVALID_PARAMETER};
    }
    result<unique_handle<folder_traits>> opened = open_plain_file(folder, utf8_name, GENERIC_WRITE);
    if (!opened) {
        return failure{opened.error()};
    }
    const auto file = reinterpret_cast<HANDLE>(opened->native());
    // The room is taken before the first byte changes: a write that ran out
    // of it half way would leave neither the old content nor the new.
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) == FALSE) {
        return last_error();
    }
    const auto size = static_cast<LONGLONG>(bytes.size());
    if (standard.AllocationSize.QuadPart < size) {
        FILE_ALLOCATION_INFO allocation{};
        allocation.AllocationSize.QuadPart = size;
        if (SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation) == FALSE) {
            return last_error();
        }
    }
    DWORD count = 0;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    const bool written = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) != FALSE
                         && count == bytes.size()
                         && SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != FALSE
                         && FlushFileBuffers(file) != FALSE;
    if (!written) {
        return last_error();
    }
    return {};
}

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

} // namespace platform
