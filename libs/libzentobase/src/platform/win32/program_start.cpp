#include "platform/program_start.h"

#include "platform/processes.h"
#include "platform/result.h"
#include "platform/win32/system.h"

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform {

const bool running_program_holds_its_folder = true;

void keep_inherited_handles()
{
    // No list of the handles held: the starts name what their child inherits.
}

struct standard_handles_only::handle_list {
    STARTUPINFOEXW startup{};
    std::vector<HANDLE> handles;
    std::unique_ptr<std::uint64_t[]> attributes;
    bool made = false;

    void clear()
    {
        if (made) {
            DeleteProcThreadAttributeList(startup.lpAttributeList);
            made = false;
        }
        handles.clear();
    }
    ~handle_list() { clear(); }
};

standard_handles_only::standard_handles_only()
    : m_list(std::make_unique<handle_list>())
{
}

standard_handles_only::~standard_handles_only() = default;

start_details standard_handles_only::narrow(start_details given)
{
    if (given.inherit_handles == FALSE || given.startup_info == nullptr) {
        return given;
    }
    handle_list &list = *m_list;
    list.clear();
    const STARTUPINFOW &startup = *static_cast<const STARTUPINFOW *>(given.startup_info);
    if ((startup.dwFlags & STARTF_USESTDHANDLES) != 0) {
        // The list takes only inheritable handles, each once.
        for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
            DWORD flags = 0;
            if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags) != FALSE
                && (flags & HANDLE_FLAG_INHERIT) != 0
                && std::find(list.handles.begin(), list.handles.end(), handle) == list.handles.end()) {
                list.handles.push_back(handle);
            }
        }
    }
    if (list.handles.empty()) {
        given.inherit_handles = FALSE;
        return given;
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    list.attributes = std::make_unique<std::uint64_t[]>(size / sizeof(std::uint64_t) + 1);
    const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.attributes.get());
    if (InitializeProcThreadAttributeList(attributes, 1, 0, &size) == FALSE) {
        return given;
    }
    list.startup.lpAttributeList = attributes;
    list.made = true;
    if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.handles.data(),
                                  list.handles.size() * sizeof(HANDLE), nullptr, nullptr)
        == FALSE) {
        list.clear();
        return given;
    }
    list.startup.StartupInfo = startup;
    list.startup.StartupInfo.cb = sizeof list.startup;
    given.startup_info = &list.startup.StartupInfo;
    given.flags |= EXTENDED_STARTUPINFO_PRESENT;
    return given;
}

// No copy: the file itself is read and held.
struct program_reader::state {
    held_file file;
    std::uint64_t size;
    std::vector<char> bytes = std::vector<char>(program_reader::read_size);
};

program_reader::program_reader(std::unique_ptr<state> reading)
    : m_state(std::move(reading))
{
}

program_reader::~program_reader() = default;
program_reader::program_reader(program_reader &&other) noexcept = default;
program_reader &program_reader::operator=(program_reader &&other) noexcept = default;

std::uint64_t program_reader::size() const
{
    return m_state->size;
}

bool program_reader::copy_failed() const
{
    return false;
}

void held_file_traits::close(std::intptr_t native) noexcept
{
    CloseHandle(reinterpret_cast<HANDLE>(native));
}

result<program_reader> open_program_file(const std::string &utf8_path, const folder_handle & /*copy_folder*/)
{
    // No copy: the held file itself cannot change.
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
    return program_reader(std::make_unique<program_reader::state>(std::move(file), static_cast<std::uint64_t>(size.QuadPart)));
}

result<void> program_reader::startable() const
{
    // The start itself asks; the file cannot change until then.
    return {};
}

result<std::span<const char>> program_reader::read(std::size_t size)
{
    DWORD read = 0;
    const auto wanted = static_cast<DWORD>(std::min(size, read_size));
    if (!ReadFile(reinterpret_cast<HANDLE>(m_state->file.native()), m_state->bytes.data(), wanted, &read, nullptr)) {
        return last_error();
    }
    return std::span<const char>(m_state->bytes.data(), read);
}

result<held_file> program_reader::hold()
{
    return std::move(m_state->file);
}

std::string held_program_path(const held_file &file, const std::string &utf8_path)
{
    // The held file cannot change, but a link on the way to it can be
    // pointed elsewhere before the start: then the start takes the file by
    // the path that the handle has in fact reached.
    const auto handle = reinterpret_cast<HANDLE>(file.native());
    constexpr DWORD form = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD size = file.is_open() ? GetFinalPathNameByHandleW(handle, nullptr, 0, form) : 0;
    if (size == 0) {
        return startable_path(utf8_path);
    }
    std::wstring reached(size, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, reached.data(), size, form);
    if (length == 0 || length >= size) {
        return startable_path(utf8_path);
    }
    reached.resize(length);
    const std::wstring given = long_path(utf8_path);
    if (CompareStringOrdinal(reached.c_str(), static_cast<int>(reached.size()), given.c_str(),
                             static_cast<int>(given.size()), TRUE)
        == CSTR_EQUAL) {
        return startable_path(utf8_path);
    }
    const std::wstring plain = plain_path(std::move(reached));
    return startable_path(utf8_from_wide(plain.c_str(), static_cast<int>(plain.size())));
}

void exec_held_program(const held_file & /*file*/, char *const /*argv*/[], const char * /*script_path*/)
{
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
        short_path = plain_path(std::move(short_path));
        if (short_path.size() < MAX_PATH) {
            return utf8_from_wide(short_path.data(), static_cast<int>(short_path.size()));
        }
    }
    return utf8_from_wide(full.data(), static_cast<int>(full.size()));
}

result<void> start_detached(const std::string & /*program*/, const std::vector<std::string> & /*arguments*/,
                            const std::string & /*working_directory*/, const std::vector<std::string> & /*variables*/)
{
    return failure{ERROR_CALL_NOT_IMPLEMENTED};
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

} // namespace platform
