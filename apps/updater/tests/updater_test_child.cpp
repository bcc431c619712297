// Stands in for the setup program and for the relaunched application. It records
// how it was started to "<own path>.record" and then does what the environment
// variable UPDATER_TEST_CHILD_<own file name without extension> says:
// "exit:<code>" (the default is exit:0), "crash" (Linux: killed by a signal,
// Windows: an access violation), "wait:<file>" (runs until that file exists,
// for at most two minutes, then exits with 0), "read" (reads its standard
// input to the end, then exits with 0), "replace:<file>" (puts a copy of itself
// in the place of that file, as a new file, then exits with 0),
// "append:<file>" (appends a line to that file as it stands, then exits with 0)
// or "codes:<file>:<code>,<code>,..." (counts its runs in that file and exits
// with the code of this run, the last one again once the list is used up).
// Linux also records what its descriptors beyond the standard three lead to,
// Windows where the handle that UPDATER_TEST_CHILD_HANDLE names leads.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>
#else
#include <unistd.h>

#include <csignal>
#endif

namespace {

#if defined(_WIN32)

std::string utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.pop_back();
    return result;
}

// The wide command line: the 8-bit argv loses what the code page cannot hold.
void recordArguments(std::ostream &out)
{
    int count = 0;
    wchar_t **const arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) {
        out << "arg=" << utf8(arguments[i]) << '\n';
    }
    LocalFree(arguments);
}

std::filesystem::path ownPath()
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path;
}

// Where the handle that UPDATER_TEST_CHILD_HANDLE names leads, when it is
// one of this process that leads to a file.
void recordDescriptors(std::ostream &out)
{
    const char *const value = std::getenv("UPDATER_TEST_CHILD_HANDLE");
    if (value == nullptr) {
        return;
    }
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(value, nullptr, 10)));
    std::wstring path(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length > 0 && length < path.size()) {
        path.resize(length);
        out << "fd=" << utf8(path.c_str()) << '\n';
    }
}

[[noreturn]] void crash()
{
    // No error dialog and no just-in-time debugger (Wine starts one): the
    // process ends at once with the exception code, as an unhandled crash.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS *exception) -> LONG {
        TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
        return EXCEPTION_EXECUTE_HANDLER;
    });
    // Read through volatile, so that the compiler cannot see the null pointer
    // and turn the write into a trap of its own.
    static int *volatile target = nullptr;
    *target = 1;
    std::abort();
}

#else

void recordArguments(std::ostream &out, int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        out << "arg=" << argv[i] << '\n';
    }
}

// The signal masks of /proc/self/status: blocked, ignored and caught signals.
void recordSignalMasks(std::ostream &out)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:") || line.starts_with("SigCgt:")) {
            const auto colon = line.find(':');
            const auto value = line.find_first_not_of(" \t", colon + 1);
            out << line.substr(0, colon) << '=' << line.substr(value) << '\n';
        }
    }
}

// What the descriptors above the standard three lead to, but the listing's own.
void recordDescriptors(std::ostream &out)
{
    std::error_code error;
    std::vector<std::filesystem::path> entries;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        entries.push_back(entry.path());
    }
    for (const std::filesystem::path &entry : entries) {
        const std::string name = entry.filename().string();
        if (name == "0" || name == "1" || name == "2") {
            continue;
        }
        const std::filesystem::path target = std::filesystem::read_symlink(entry, error);
        if (!error) {
            out << "fd=" << target.string() << '\n';
        }
    }
}

[[noreturn]] void crash()
{
    // A signal that no sanitizer runtime can catch and turn into an exit code.
    std::raise(SIGKILL);
    std::abort();
}

#endif

} // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char **argv)
{
    std::ostringstream record;
#if defined(_WIN32)
    const std::filesystem::path self = ownPath();
    recordArguments(record);
    recordDescriptors(record);
#else
    const std::filesystem::path self = argv[0];
    recordArguments(record, argc, argv);
    recordSignalMasks(record);
    record << "ppid=" << getppid() << '\n';
    recordDescriptors(record);
#endif

    // What the updater tells the application it starts again.
    for (const char *name : {"CORVENTA_UPDATE_OUTCOME", "CORVENTA_UPDATE_LAUNCHID", "CORVENTA_UPDATE_REASON"}) {
        if (const char *value = std::getenv(name)) {
            record << name << '=' << value << '\n';
        }
    }

    // Written aside and renamed, so that a reader never sees half a record.
    std::filesystem::path partial = self;
    partial += ".partial";
    std::filesystem::path done = self;
    done += ".record";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << record.str();
    }
    std::error_code error;
    std::filesystem::rename(partial, done, error);

    const std::string role = self.stem().string();
    const char *const action = std::getenv(("UPDATER_TEST_CHILD_" + role).c_str());
    const std::string what = action != nullptr ? action : "exit:0";
    if (what == "crash") {
        crash();
    }
    if (what.starts_with("exit:")) {
        return std::stoi(what.substr(5));
    }
    if (what.starts_with("codes:")) {
        // The file's path may hold a colon (a Windows drive): the codes follow the last one.
        const std::size_t codes = what.rfind(':');
        const std::filesystem::path counter = what.substr(6, codes - 6);
        int runs = 0;
        std::ifstream(counter) >> runs;
        std::ofstream(counter, std::ios::trunc) << ++runs;
        std::istringstream list(what.substr(codes + 1));
        std::vector<int> exitCodes;
        for (std::string code; std::getline(list, code, ',');) {
            exitCodes.push_back(std::stoi(code));
        }
        return exitCodes.at(std::min(static_cast<std::size_t>(runs), exitCodes.size()) - 1);
    }
    if (what == "read") {
        // As a console installer that asks: it goes on only at the input's end.
        while (std::fgetc(stdin) != EOF) {
        }
        return 0;
    }
    if (what.starts_with("replace:")) {
        // Written beside it and renamed over it: a new file with an id of its own.
        const std::filesystem::path target = what.substr(8);
        std::filesystem::path fresh = target;
        fresh += ".new";
        std::filesystem::copy_file(self, fresh, std::filesystem::copy_options::overwrite_existing, error);
        std::filesystem::rename(fresh, target, error);
        return error ? 124 : 0;
    }
    if (what.starts_with("append:")) {
        std::ofstream out(what.substr(7), std::ios::binary | std::ios::app);
        out << "appended\n";
        return out ? 0 : 124;
    }
    if (what.starts_with("wait:")) {
        const std::filesystem::path release = what.substr(5);
        for (int i = 0; i < 6000 && !std::filesystem::exists(release, error); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }
    return 125;
}
