// The Windows platform layer through child processes: the console attachment
// of a program without a console, with the streams its parent redirected, and
// the debugger services under a real debugger.

#include "test_support/files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// PLATFORM_TEST_CHILD is joined to a drive letter, so it has to be a rooted path without one:
// "/build/child.exe" becomes "Z:\build\child.exe". Z: is the drive under which Wine by default
// shows the Unix root.
const QString childPath = QDir::toNativeSeparators(QStringLiteral("Z:") + QStringLiteral(PLATFORM_TEST_CHILD));
// Must stay equal to the literal that consoleChild compares its last argument with. It names the
// folder of the copied child as well, so the path and the argument both carry characters outside
// ASCII, one of them a surrogate pair in UTF-16.
const QString nonAscii = QStringLiteral("Grüße € 日本 😀");

// CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null, so unique_ptr would
// still call the deleter for it; hence the test for both values.
struct handle_closer {
    void operator()(HANDLE handle) const
    {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};
using unique_handle = std::unique_ptr<void, handle_closer>;

// Backslashes are literal to the usual Windows argument parser unless a quote follows them, so
// they are counted and written only once the next character is known.
std::wstring quoted(const QString &argument)
{
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument.toStdWString()) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the run is doubled and one more backslash escapes the quote itself: a\"b,
        // with one backslash, comes out with three before the quote. Before other characters the
        // run is copied unchanged.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

unique_handle inheritableFile(const QString &path)
{
    // The TRUE marks the handle as inheritable; without it the child would not receive the handle
    // even though CreateProcessW is called with inheritance on.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return unique_handle(CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::wstring commandLine(const QString &program, const QStringList &arguments)
{
    std::wstring line = quoted(program);
    for (const QString &argument : arguments) {
        line += L' ' + quoted(argument);
    }
    return line;
}

bool crlfLines(const QByteArray &text)
{
    // Equal counts mean that no line feed lacks its carriage return: "a\nb\r\n" has two against
    // one and fails. Empty text fails as well, at endsWith.
    return text.endsWith("\r\n") && text.count('\n') == text.count("\r\n");
}

// An empty exitCode means that the child was not started or did not end in time, so comparing it
// with 0 fails in both cases.
struct Streams {
    QByteArray out;
    QByteArray err;
    std::optional<DWORD> exitCode;
};

// Runs a copy of the child from a non-ASCII folder, detached from any console,
// with standard output to a file and standard error to a file or to nothing.
Streams runConsoleChild(bool throughDetachedParent, bool errorToFile)
{
    const QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/copy ") + nonAscii;
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString copy = QDir::toNativeSeparators(folder + QStringLiteral("/platform_test_child.exe"));
    EXPECT_TRUE(QFile::copy(childPath, copy));
    // The child tests its own path with ends_with, so the part from the copy folder on is enough,
    // written with native separators.
    const QString tail = QStringLiteral("\\copy ") + nonAscii + QStringLiteral("\\platform_test_child.exe");

    QStringList arguments{QStringLiteral("console-child"), tail, nonAscii};
    if (throughDetachedParent) {
        // The first copy then runs as a spawner without a console. It drops its program name and
        // this word and passes on the rest, so the second copy still sees the four arguments that
        // consoleChild demands.
        arguments.prepend(QStringLiteral("spawn-detached"));
    }
    // Not const, because CreateProcessW may write into the command line buffer.
    std::wstring line = commandLine(copy, arguments);
    Streams streams;
    {
        const unique_handle output = inheritableFile(dir.path() + QStringLiteral("/out.txt"));
        const unique_handle error = errorToFile ? inheritableFile(dir.path() + QStringLiteral("/err.txt")) : nullptr;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // With this flag all three handle fields count. hStdInput stays null from the
        // initialisation, which is why the tests expect input=reopened once a console is attached;
        // hStdError is null too when no error file is wanted.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output.get();
        startup.hStdError = error.get();
        PROCESS_INFORMATION process{};
        if (CreateProcessW(copy.toStdWString().c_str(), line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                           nullptr, &startup, &process)
            == FALSE) {
            ADD_FAILURE() << "cannot start the child: error " << GetLastError();
            return streams;
        }
        const unique_handle processHandle(process.hProcess);
        const unique_handle threadHandle(process.hThread);
        if (WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            streams.exitCode = code;
        } else {
            TerminateProcess(process.hProcess, 99);
        }
    }
    streams.out = test_support::readFile(dir.path() + QStringLiteral("/out.txt"));
    streams.err = test_support::readFile(dir.path() + QStringLiteral("/err.txt"));
    return streams;
}

// A program whose parent has no console finds none to attach to: it leaves its
// streams as given, and its lines land in the files, in text mode.
TEST(PlatformWindows, NoConsoleToAttachTo)
{
    const Streams streams = runConsoleChild(true, true);
    EXPECT_EQ(streams.exitCode, std::optional<DWORD>(0)) << streams.err.toStdString();
    EXPECT_TRUE(streams.out.startsWith("INFO")) << streams.out.toStdString();
    // A single line also shows that the error entry did not reach standard output.
    EXPECT_EQ(streams.out.count('\n'), 1) << streams.out.toStdString();
    EXPECT_TRUE(streams.out.contains("to standard output Grüße")) << streams.out.toStdString();
    EXPECT_TRUE(streams.out.contains("attached=no")) << streams.out.toStdString();
    EXPECT_TRUE(crlfLines(streams.out)) << streams.out.toStdString();
    EXPECT_TRUE(streams.err.startsWith("ERRO") && streams.err.contains("to standard error"))
        << streams.err.toStdString();
    EXPECT_TRUE(crlfLines(streams.err)) << streams.err.toStdString();
}

// Attached to this program's console, the streams that were redirected to
// files keep them; only a stream without a handle goes to the console.
TEST(PlatformWindows, AttachingKeepsRedirectedStreams)
{
    // Under ctest this program has no console of its own to hand down.
    if (GetConsoleWindow() == nullptr) {
        // A process can have only one console and AllocConsole fails if there is one already, so
        // any console without a window is given up first.
        FreeConsole();
        ASSERT_TRUE(AllocConsole());
    }
    const Streams redirected = runConsoleChild(false, true);
    EXPECT_EQ(redirected.exitCode, std::optional<DWORD>(0)) << redirected.err.toStdString();
    EXPECT_TRUE(redirected.out.contains("attached=yes input=reopened output=kept error=kept"))
        << redirected.out.toStdString();
    EXPECT_TRUE(redirected.err.contains("to standard error")) << redirected.err.toStdString();

    const Streams errorUnset = runConsoleChild(false, false);
    EXPECT_EQ(errorUnset.exitCode, std::optional<DWORD>(0));
    EXPECT_TRUE(errorUnset.out.contains("attached=yes input=reopened output=kept error=reopened"))
        << errorUnset.out.toStdString();
    EXPECT_FALSE(errorUnset.out.contains("to standard error")) << errorUnset.out.toStdString();
}

struct DebugEvent {
    bool breakpoint = false;
    bool unicode = false;
    std::u16string text;
};

// Starts the child as its debugger and records breakpoints and debug output in order of arrival.
// Creation and event loop share one function because WaitForDebugEvent works only on the thread
// that created the process. Gives nothing if the start fails or the wait runs out.
std::optional<DWORD> runDebugged(std::vector<DebugEvent> &events)
{
    std::wstring line = commandLine(childPath, {QStringLiteral("debugged-child")});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(childPath.toStdWString().c_str(), line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                       nullptr, nullptr, &startup, &process)
        == FALSE) {
        return std::nullopt;
    }
    const unique_handle processHandle(process.hProcess);
    const unique_handle threadHandle(process.hThread);
    const ULONGLONG deadline = GetTickCount64() + 60'000;
    for (;;) {
        DEBUG_EVENT event{};
        if (WaitForDebugEvent(&event, 1000) == FALSE) {
            // Looked at only after a full second without an event.
            if (GetTickCount64() > deadline) {
                TerminateProcess(process.hProcess, 99);
                return std::nullopt;
            }
            continue;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            // The debugger owns the file handles delivered with process and DLL events and has to
            // close them.
            CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT:
            if (event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
                events.push_back({true, false, {}});
            } else {
                // Hands other exceptions back to the child's own handlers; DBG_CONTINUE would mark
                // them as dealt with.
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        case OUTPUT_DEBUG_STRING_EVENT: {
            const OUTPUT_DEBUG_STRING_INFO &info = event.u.DebugString;
            DebugEvent text{false, info.fUnicode != 0, {}};
            if (text.unicode) {
                // The text lies in the child's memory and is read while the child is still stopped
                // by this event. The length counts characters, hence the factor in the byte count,
                // and the buffer is cut at the terminator.
                std::u16string buffer(info.nDebugStringLength, u'\0');
                ReadProcessMemory(process.hProcess, info.lpDebugStringData, buffer.data(),
                                  buffer.size() * sizeof(char16_t), nullptr);
                text.text = buffer.substr(0, buffer.find(u'\0'));
            } else {
                std::string buffer(info.nDebugStringLength, '\0');
                ReadProcessMemory(process.hProcess, info.lpDebugStringData, buffer.data(), buffer.size(), nullptr);
                for (const char c : buffer.substr(0, buffer.find('\0'))) {
                    // Going through unsigned char prevents sign extension: byte 0xFC becomes
                    // U+00FC, not U+FFFC.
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
        // The child stays suspended after each event until this call.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
}

// Under a debugger: the child sees it, its break stops in the debugger, and
// the log line arrives whole after the break.
TEST(PlatformWindows, UnderADebugger)
{
    std::vector<DebugEvent> events;
    const std::optional<DWORD> code = runDebugged(events);
    ASSERT_EQ(code, std::optional<DWORD>(0)) << "1: no debugger seen";

    // The system raises a breakpoint of its own while a debugged process starts, so the child's
    // break is identified by the marker text before it, not by being first.
    const auto marker =
        std::find_if(events.begin(), events.end(), [](const DebugEvent &e) { return e.text == u"before the break\n"; });
    ASSERT_NE(marker, events.end());
    ASSERT_NE(std::next(marker), events.end());
    EXPECT_TRUE(std::next(marker)->breakpoint);
    const auto line = std::find_if(std::next(marker), events.end(),
                                   [](const DebugEvent &e) { return !e.breakpoint && e.text.starts_with(u"INFO"); });
    ASSERT_NE(line, events.end());
    // WaitForDebugEvent (Wine has no WaitForDebugEventEx) may hand the line
    // over in the ANSI code page; the UTF-16 text itself is checked elsewhere.
    const std::u16string expected = line->unicode ? u"to the debugger Grüße € 日本 😀" : u"to the debugger Gr";
    EXPECT_NE(line->text.find(expected), std::u16string::npos);
    EXPECT_TRUE(line->text.ends_with(u'\n'));
    // Unlike the lines in the redirected files, debugger output ends in a bare line feed.
    EXPECT_EQ(line->text.find(u'\r'), std::u16string::npos);
}

} // namespace
