// A Windows setup for the updater's tests that replaces the installation the
// way real installers do: it overwrites updater.exe where it lies, then
// renames the installation folder and builds it anew. Started with "/SILENT"
// and "/LOG=<file>", it writes a line to the log file and takes from the
// environment:
//
// - REPLACING_SETUP_INSTALL: the installation folder (updater.exe, app.exe);
// - REPLACING_SETUP_UPDATER: the file that becomes the new updater.exe.
//
// Its working directory goes to "<installation>.setup-cwd". Exit code 0 when
// all went well, else the step that failed: 11 the overwrite, 12 the rename,
// 13 the new folder, 90 a missing variable.

#include "test_support/win32.h"

#include <shellapi.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace test_support::win32;

bool writeFile(const std::wstring &path, const std::string &content)
{
    const unique_handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    return WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != FALSE;
}

std::wstring variable(const wchar_t *name)
{
    const wchar_t *const value = _wgetenv(name);
    return value != nullptr ? value : L"";
}

struct local_free {
    void operator()(LPWSTR *pointer) const { LocalFree(pointer); }
};

} // namespace

int main()
{
    int count = 0;
    const std::unique_ptr<LPWSTR, local_free> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
    for (int i = 1; i < count; ++i) {
        const std::wstring argument = arguments.get()[i];
        if (argument.starts_with(L"/LOG=")) {
            writeFile(argument.substr(5), "replacing setup ran\r\n");
        }
    }
    const std::wstring install = variable(L"REPLACING_SETUP_INSTALL");
    const std::wstring newUpdater = variable(L"REPLACING_SETUP_UPDATER");
    if (install.empty() || newUpdater.empty()) {
        return 90;
    }
    std::wstring cwd(32768, L'\0');
    cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
    writeFile(install + L".setup-cwd", utf8(cwd));

    if (CopyFileW(newUpdater.c_str(), (install + L"\\updater.exe").c_str(), FALSE) == FALSE) {
        return 11;
    }
    const std::wstring old = install + L".old";
    if (MoveFileExW(install.c_str(), old.c_str(), 0) == FALSE) {
        return 12;
    }
    const bool rebuilt = CreateDirectoryW(install.c_str(), nullptr) != FALSE
                         && CopyFileW((old + L"\\updater.exe").c_str(), (install + L"\\updater.exe").c_str(), TRUE)
                         && CopyFileW((old + L"\\app.exe").c_str(), (install + L"\\app.exe").c_str(), TRUE);
    return rebuilt ? 0 : 13;
}
