// A Windows child program for the updater's tests under Wine, in three roles:
//
// - setup (first argument "/SILENT"): writes a line to the "/LOG=" file, then
//   ends as WINDOWS_TEST_SETUP says: "3" with exit code 3, "crash" with an
//   access violation, otherwise with 0;
// - application (anything else): records its working directory and its
//   arguments as the wide command line gives them;
// - console host ("host <screen file> <program> <argument>..."): started with
//   a console of its own, runs the program with no standard handles so that
//   it can only attach to this console, then saves the console's text.
//
// Records go to "<own path>.record" as UTF-8 lines ("cwd=", then one "arg="
// per argument), written whole under a temporary name and then renamed.

#include "test_support/win32.h"

#include <shellapi.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace test_support::win32;

unique_handle open_for_writing(const std::wstring &path, DWORD disposition)
{
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return unique_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

bool write_file(const std::wstring &path, const std::string &content, DWORD disposition = CREATE_ALWAYS)
{
    const unique_handle file = open_for_writing(path, disposition);
    if (!file) {
        return false;
    }
    SetFilePointer(file.get(), 0, nullptr, FILE_END);
    DWORD written = 0;
    return WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != FALSE
        && written == content.size();
}

std::wstring own_path()
{
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

std::wstring current_directory()
{
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
    return buffer;
}

void record(const std::vector<std::wstring> &arguments)
{
    std::string content = "cwd=" + utf8(current_directory()) + "\n";
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        content += "arg=" + utf8(arguments[i]) + "\n";
    }
    const std::wstring path = own_path() + L".record";
    if (write_file(path + L".tmp", content)) {
        MoveFileExW((path + L".tmp").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
}

int setup(const std::vector<std::wstring> &arguments)
{
    for (const std::wstring &argument : arguments) {
        if (argument.starts_with(L"/LOG=")) {
            write_file(argument.substr(5), "test setup ran\r\n", OPEN_ALWAYS);
        }
    }
    const char *const outcome = std::getenv("WINDOWS_TEST_SETUP");
    const std::string_view how = outcome != nullptr ? outcome : "";
    if (how == "crash") {
        // No error dialog and no debugger: the process just dies of it. The
        // exception is raised rather than provoked: a write to address zero
        // left Wine's crash handler hanging or the process ending with 0.
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
        RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
    return how == "3" ? 3 : 0;
}

// Exit code of the program, or 90 and up when this host failed itself.
int host(const std::vector<std::wstring> &arguments)
{
    if (arguments.size() < 4) {
        return 90;
    }
    // WINDOWS_TEST_HOST_OUTPUT names a file for the program's standard output.
    unique_handle output;
    if (const wchar_t *const path = _wgetenv(L"WINDOWS_TEST_HOST_OUTPUT"); path != nullptr) {
        output = inheritableFile(path, true);
    }
    const Process process = startProcess({.program = arguments[3],
                                          .arguments = {arguments.begin() + 3, arguments.end()},
                                          .handles = StandardHandles{.output = output.get()},
                                          .inheritHandles = output != nullptr});
    if (!process.started()) {
        return 91;
    }
    const std::optional<DWORD> exitCode = waitForExit(process.process.get());
    if (!exitCode) {
        return 92;
    }
    const DWORD code = *exitCode;

    const unique_handle screen(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    // Wine's console without a display has no screen to read: no file then.
    if (GetConsoleScreenBufferInfo(screen.get(), &info) == FALSE) {
        return static_cast<int>(code);
    }
    std::string text;
    const auto width = static_cast<DWORD>(info.dwSize.X);
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring cells(width, L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen.get(), cells.data(), width, COORD{0, row}, &read);
        cells.resize(read);
        // A full row is a line that goes on in the next one.
        const bool wraps = read == width && cells.back() != L' ';
        while (!cells.empty() && cells.back() == L' ') {
            cells.pop_back();
        }
        text += utf8(cells) + (wraps ? "" : "\n");
    }
    return write_file(arguments[2], text) ? static_cast<int>(code) : 94;
}

struct local_free {
    void operator()(LPWSTR *pointer) const { LocalFree(pointer); }
};

} // namespace

int main()
{
    int count = 0;
    const std::unique_ptr<LPWSTR, local_free> wide(CommandLineToArgvW(GetCommandLineW(), &count));
    const std::vector<std::wstring> arguments(wide.get(), wide.get() + count);
    if (arguments.size() > 1 && arguments[1] == L"host") {
        return host(arguments);
    }
    record(arguments);
    if (arguments.size() > 1 && arguments[1] == L"/SILENT") {
        return setup(arguments);
    }
    return 0;
}
