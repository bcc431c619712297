// Checks of the Windows side of the base library: the Win32 platform layer,
// the framework-free core of flog, the console attachment and the debugger
// break. Cross-compiled with MinGW-w64 and run under Wine by
// scripts/windows-check, so it is plain C++ with a check macro of its own.
//
// The program is also its own child: what needs a process without a console
// or a process under a debugger runs in a copy started in a helper mode.
// Non-ASCII literals are UTF-8 (GCC's default execution character set).

#include "test_support/capture_hook.h"
#include "flog/call_site.h"
#include "flog/entry.h"
#include "flog/hooks.h"
#include "flog/output_hook.h"
#include "platform/platform.h"
#include "utils/console.h"
#include "utils/debugger.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view exe_name = "windows_check.exe";
// Outside ASCII and outside every ANSI code page at once, so that a path or an
// argument that takes a detour through the 8-bit API cannot survive.
constexpr std::string_view non_ascii = "Grüße € 日本 😀";
constexpr std::u16string_view non_ascii_utf16 = u"Grüße € 日本 😀";
constexpr DWORD child_timeout_ms = 60'000;

class checks {
public:
    explicit checks(bool quiet = false)
        : m_quiet(quiet)
    {
    }

    void expect(bool ok, const char *what, int line, std::string_view detail = {})
    {
        if (ok) {
            ++m_passed;
            if (!m_quiet) {
                std::cout << "ok      " << what << '\n';
            }
            return;
        }
        ++m_failed;
        std::cerr << "FAILED  " << what << " (windows_check.cpp:" << line << ')';
        if (!detail.empty()) {
            std::cerr << "\n        " << detail;
        }
        std::cerr << std::endl;
    }

    int failed() const { return m_failed; }

    int summary() const
    {
        std::cout << "windows_check: " << m_passed << " passed, " << m_failed << " failed" << std::endl;
        return m_failed == 0 ? 0 : 1;
    }

private:
    bool m_quiet;
    int m_passed = 0;
    int m_failed = 0;
};

#define CHECK(run, condition, ...) (run).expect((condition), #condition, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

struct handle_closer {
    void operator()(HANDLE handle) const
    {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};
using unique_handle = std::unique_ptr<void, handle_closer>;

fs::path utf8_path(std::string_view text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const fs::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Malformed input becomes U+FFFD instead of an exception, so that a child
// handed mangled arguments still runs and reports them.
std::wstring wide(std::string_view utf8)
{
    const int length = static_cast<int>(utf8.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, result.data(), size);
    return result;
}

std::string read_binary(const fs::path &path)
{
    std::ifstream in(path, std::ios_base::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ends_with(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

std::size_t count_of(std::string_view text, char c)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

// Text-mode output: every line, the last one too, ends in CR LF, and no LF
// stands alone.
bool crlf_lines(std::string_view text)
{
    if (!ends_with(text, "\r\n")) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            return false;
        }
    }
    return true;
}

std::string shown(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string shown(std::u16string_view text)
{
    std::string utf8;
    for (const char16_t c : text) {
        utf8 += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return shown(utf8);
}

// One argument in the quoting that CommandLineToArgvW and the runtime undo.
std::wstring quote_argument(std::wstring_view argument)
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

std::wstring command_line(const std::wstring &program, const std::vector<std::string> &arguments)
{
    std::wstring line = quote_argument(program);
    for (const std::string &argument : arguments) {
        line += L' ';
        line += quote_argument(wide(argument));
    }
    return line;
}

struct std_handles {
    HANDLE input;
    HANDLE output;
    HANDLE error;
};

// Starts a program with the given standard handles and waits for it; the exit
// code, or nothing when it could not be started or did not end in time.
std::optional<DWORD> run_child(const std::wstring &program, const std::vector<std::string> &arguments,
                               DWORD flags, const std_handles &handles)
{
    std::wstring line = command_line(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handles.input;
    startup.hStdOutput = handles.output;
    startup.hStdError = handles.error;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                       &process)
        == FALSE) {
        return std::nullopt;
    }
    const unique_handle process_handle(process.hProcess);
    const unique_handle thread_handle(process.hThread);
    if (WaitForSingleObject(process.hProcess, child_timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return code;
}

unique_handle inheritable_file(const fs::path &path, bool write)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return unique_handle(CreateFileW(path.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A directory of its own below the temporary directory, with a non-ASCII name;
// removed again with everything in it.
class scratch_directory {
public:
    scratch_directory()
        : m_path(fs::temp_directory_path()
                 / utf8_path("windows_check_" + std::to_string(GetCurrentProcessId()) + "_" + std::string(non_ascii)))
    {
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~scratch_directory()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;

    const fs::path &path() const { return m_path; }

private:
    fs::path m_path;
};

// ---------------------------------------------------------------------------
// Checks in this process.

void check_executable_path(checks &run)
{
    const std::string path = platform::executable_path();
    CHECK(run, utf8_path(path).is_absolute(), path);
    CHECK(run, ends_with(path, "\\" + std::string(exe_name)), path);
    CHECK(run, fs::exists(utf8_path(path)), path);
}

void check_debugger_text(checks &run)
{
    const std::string message = "to the debugger " + std::string(non_ascii);
    flog::entry e(__FILE__, __LINE__, FLOG_FUNCTION, flog::level::info, nullptr);
    e << message << flog::field("path", "C:\\Users\\" + std::string(non_ascii));
    const std::u16string text = flog::debugger_text(e, false);

    CHECK(run, text.starts_with(u"INFO"), shown(text));
    CHECK(run, text.ends_with(u'\n') && std::count(text.begin(), text.end(), u'\n') == 1, shown(text));
    CHECK(run, text.find(u'\r') == std::u16string::npos, shown(text));
    CHECK(run, text.find(u"to the debugger " + std::u16string(non_ascii_utf16)) != std::u16string::npos,
          shown(text));
    CHECK(run, text.find(u"path=C:\\Users\\" + std::u16string(non_ascii_utf16)) != std::u16string::npos,
          shown(text));
}

void check_not_debugged(checks &run)
{
    CHECK(run, !platform::debugger_present());
    // Would end the process with an unhandled breakpoint if it broke here.
    utils::breakIntoDebugger();
    // Without a debugger the output goes nowhere; it must not fail either.
    windebug_outputhook hook;
    FLOG_INFO(hook) << "no debugger is listening " << non_ascii;
    platform::enable_safe_search_mode();
    run.expect(true, "debug break, debugger output and search mode return without a debugger", __LINE__);
}

void check_file_hook(checks &run, const fs::path &directory)
{
    const std::string name = "log " + std::string(non_ascii) + ".log";
    const fs::path path = directory / utf8_path(name);
    {
        flog::file_hook hook(utf8_of(path));
        FLOG_INFO(hook) << "file line " << non_ascii;
    }
    std::vector<std::string> names;
    for (const fs::directory_entry &item : fs::directory_iterator(directory)) {
        names.push_back(utf8_of(item.path().filename()));
    }
    // An 8-bit open would have made a file with question marks in its name.
    CHECK(run, names.size() == 1 && names.front() == name, names.empty() ? "no file" : names.front());

    const std::string content = read_binary(path);
    CHECK(run, count_of(content, '\n') == 5, shown(content));
    CHECK(run, crlf_lines(content), shown(content));
    CHECK(run, contains(content, "file line " + std::string(non_ascii)), shown(content));
}

// ---------------------------------------------------------------------------
// Checks through child processes.

// A console child started by a program without a console, with files for its
// standard streams: the console step finds nothing to attach to, logs nothing
// and leaves the streams alone, so the log lines land in the files.
void check_console_child(checks &run, const fs::path &directory)
{
    // The copy runs from the non-ASCII directory, so that its own path and its
    // arguments show whether they were read as UTF-16.
    const fs::path copy = directory / utf8_path(exe_name);
    fs::copy_file(utf8_path(platform::executable_path()), copy);
    const std::string tail = "\\" + utf8_of(directory.filename()) + "\\" + std::string(exe_name);

    const fs::path out_path = directory / "stdout.txt";
    const fs::path err_path = directory / "stderr.txt";
    std::optional<DWORD> code;
    {
        const unique_handle input = inheritable_file("NUL", false);
        const unique_handle output = inheritable_file(out_path, true);
        const unique_handle error = inheritable_file(err_path, true);
        code = run_child(copy.wstring(), {"spawn-detached", "console-child", tail, std::string(non_ascii)},
                         DETACHED_PROCESS, {input.get(), output.get(), error.get()});
    }
    const std::string out = read_binary(out_path);
    const std::string err = read_binary(err_path);
    CHECK(run, code.has_value() && *code == 0,
          code ? "exit code " + std::to_string(*code) + ", its standard error: " + shown(err) : "did not run or end");

    CHECK(run, count_of(out, '\n') == 1 && out.starts_with("INFO"), shown(out));
    CHECK(run, contains(out, "to standard output " + std::string(non_ascii)), shown(out));
    CHECK(run, crlf_lines(out), shown(out));
    CHECK(run, count_of(err, '\n') == 1 && err.starts_with("ERRO") && contains(err, "to standard error"),
          shown(err));
    CHECK(run, crlf_lines(err), shown(err));
}

struct debug_event {
    bool breakpoint = false;
    bool unicode = false;
    std::u16string text;
};

// Runs a child under this process as its debugger and records its breakpoints
// and debugger output in order.
std::optional<DWORD> run_debugged(std::vector<debug_event> &events)
{
    const std::wstring program = wide(platform::executable_path());
    std::wstring line = command_line(program, {"debugged-child"});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                       nullptr, &startup, &process)
        == FALSE) {
        return std::nullopt;
    }
    const unique_handle process_handle(process.hProcess);
    const unique_handle thread_handle(process.hThread);
    const ULONGLONG deadline = GetTickCount64() + child_timeout_ms;
    for (;;) {
        DEBUG_EVENT event{};
        if (WaitForDebugEvent(&event, 1000) == FALSE) {
            if (GetTickCount64() > deadline) {
                TerminateProcess(process.hProcess, 99);
                return std::nullopt;
            }
            continue;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT:
            if (event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
                events.push_back({true, false, {}});
            } else {
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        case OUTPUT_DEBUG_STRING_EVENT: {
            const OUTPUT_DEBUG_STRING_INFO &info = event.u.DebugString;
            debug_event text{false, info.fUnicode != 0, {}};
            if (text.unicode) {
                std::u16string buffer(info.nDebugStringLength, u'\0');
                ReadProcessMemory(process.hProcess, info.lpDebugStringData, buffer.data(),
                                  buffer.size() * sizeof(char16_t), nullptr);
                text.text = buffer.substr(0, buffer.find(u'\0'));
            } else {
                std::string buffer(info.nDebugStringLength, '\0');
                ReadProcessMemory(process.hProcess, info.lpDebugStringData, buffer.data(), buffer.size(), nullptr);
                for (const char c : buffer.substr(0, buffer.find('\0'))) {
                    text.text += static_cast<char16_t>(static_cast<unsigned char>(c));
                }
            }
            events.push_back(std::move(text));
            break;
        }
        case EXIT_PROCESS_DEBUG_EVENT: {
            const DWORD code = event.u.ExitProcess.dwExitCode;
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
            return code;
        }
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
}

// Under a debugger: the debugger test says so, the break stops in the
// debugger, and the debugger-output hook hands over the whole line as UTF-16.
void check_debugged_child(checks &run)
{
    std::vector<debug_event> events;
    const std::optional<DWORD> code = run_debugged(events);
    CHECK(run, code.has_value() && *code == 0,
          code ? "exit code " + std::to_string(*code) + " (1: no debugger seen)" : "did not run or end");

    const auto marker = std::find_if(events.begin(), events.end(),
                                     [](const debug_event &e) { return e.text == u"before the break\n"; });
    const bool has_marker = marker != events.end();
    CHECK(run, has_marker);
    if (!has_marker) {
        return;
    }
    const bool broke = std::next(marker) != events.end() && std::next(marker)->breakpoint;
    CHECK(run, broke);
    const auto line = std::find_if(std::next(marker), events.end(), [](const debug_event &e) {
        return !e.breakpoint && e.text.starts_with(u"INFO");
    });
    const bool has_line = line != events.end();
    CHECK(run, has_line);
    if (!has_line) {
        return;
    }
    if (line->unicode) {
        CHECK(run, line->text.find(u"to the debugger " + std::u16string(non_ascii_utf16)) != std::u16string::npos,
              shown(line->text));
    } else {
        // WaitForDebugEvent (Wine has no WaitForDebugEventEx) gets the line
        // converted to the ANSI code page; its UTF-16 text is checked above.
        std::cout << "note    the debugger received the line as 8-bit text\n";
        CHECK(run, line->text.find(u"to the debugger Gr") != std::u16string::npos, shown(line->text));
    }
    CHECK(run, line->text.ends_with(u'\n') && line->text.find(u'\r') == std::u16string::npos, shown(line->text));
}

// ---------------------------------------------------------------------------
// Helper modes.

// Starts the rest of the command line detached from any console, with this
// process's standard handles, and passes its exit code on.
int spawn_detached(const std::vector<std::string> &arguments)
{
    const std_handles handles{GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                              GetStdHandle(STD_ERROR_HANDLE)};
    const std::optional<DWORD> code = run_child(wide(platform::executable_path()),
                                                {arguments.begin() + 2, arguments.end()}, DETACHED_PROCESS, handles);
    return code ? static_cast<int>(*code) : 98;
}

// Arguments: the expected end of its own path, then a non-ASCII argument.
// Failed checks go to standard error and into the exit code.
int console_child(const std::vector<std::string> &arguments)
{
    checks run(true);
    std::vector<flog::testing::captured_entry> captured;
    flog::global_logger.set_level(flog::level::debug);
    flog::global_logger.add_hook(std::make_unique<flog::testing::capture_hook>(captured));

    CHECK(run, !platform::has_console_window());
    utils::attachOrCreateConsole(false);
    CHECK(run, captured.empty(), captured.empty() ? "" : captured.front().message);
    CHECK(run, !platform::has_console_window());

    CHECK(run, arguments.size() == 4 && arguments[3] == non_ascii, arguments.back());
    CHECK(run, arguments.size() == 4 && ends_with(platform::executable_path(), arguments[2]),
          platform::executable_path());

    flog::global_logger.remove_all_hooks();
    flog::global_logger.add_hook(std::make_unique<flog::stdout_hook>());
    FLOG_INFO(flog::global_logger) << "to standard output " << non_ascii;
    FLOG_ERROR(flog::global_logger) << "to standard error";
    return run.failed();
}

int debugged_child()
{
    if (!platform::debugger_present()) {
        return 1;
    }
    platform::debugger_output(u"before the break\n");
    utils::breakIntoDebugger();
    windebug_outputhook hook;
    FLOG_INFO(hook) << "to the debugger " << non_ascii;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> arguments = platform::utf8_arguments(argc, argv);
    const std::string mode = arguments.size() > 1 ? arguments[1] : "";
    if (mode == "spawn-detached") {
        return spawn_detached(arguments);
    }
    if (mode == "console-child") {
        return console_child(arguments);
    }
    if (mode == "debugged-child") {
        return debugged_child();
    }

    checks run;
    // A group that throws is a failed check; the other groups still run.
    const auto guarded = [&run](const char *group, const auto &body) {
        try {
            body();
        } catch (const std::exception &error) {
            run.expect(false, group, __LINE__, std::string("threw: ") + error.what());
        }
    };
    const scratch_directory scratch;
    const fs::path logs = scratch.path() / "logs";
    fs::create_directory(logs);
    guarded("executable path", [&] { check_executable_path(run); });
    guarded("debugger text", [&] { check_debugger_text(run); });
    guarded("without a debugger", [&] { check_not_debugged(run); });
    guarded("file hook", [&] { check_file_hook(run, logs); });
    guarded("console child", [&] { check_console_child(run, scratch.path()); });
    guarded("debugged child", [&] { check_debugged_child(run); });
    return run.summary();
}
