// The Windows platform layer through child processes: the console attachment
// of a program without a console, with the streams its parent redirected, and
// the debugger services under a real debugger; and the start path of a held
// program reached through a link.

#include "platform/program_start.h"
#include "test_support/files.h"
#include "test_support/win32.h"
#include "test_support/win32_debugger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace test_support::win32;

const QString childPath = QDir::toNativeSeparators(QStringLiteral("Z:") + QStringLiteral(PLATFORM_TEST_CHILD));
const QString nonAscii = QStringLiteral("Grüße € 日本 😀");

unique_handle writableFile(const QString &path)
{
    return inheritableFile(QDir::toNativeSeparators(path).toStdWString(), true);
}

bool crlfLines(const QByteArray &text)
{
    return text.endsWith("\r\n") && text.count('\n') == text.count("\r\n");
}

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
    const QString tail = QStringLiteral("\\copy ") + nonAscii + QStringLiteral("\\platform_test_child.exe");

    QStringList arguments{QStringLiteral("console-child"), tail, nonAscii};
    if (throughDetachedParent) {
        arguments.prepend(QStringLiteral("spawn-detached"));
    }
    std::vector<std::wstring> line{copy.toStdWString()};
    for (const QString &argument : arguments) {
        line.push_back(argument.toStdWString());
    }
    Streams streams;
    {
        const unique_handle output = writableFile(dir.path() + QStringLiteral("/out.txt"));
        const unique_handle error = errorToFile ? writableFile(dir.path() + QStringLiteral("/err.txt")) : nullptr;
        const Process process = startProcess({.program = copy.toStdWString(),
                                              .arguments = line,
                                              .flags = DETACHED_PROCESS,
                                              .handles = StandardHandles{.output = output.get(), .error = error.get()},
                                              .inheritHandles = true});
        if (!process.started()) {
            ADD_FAILURE() << "cannot start the child: error " << process.startError;
            return streams;
        }
        streams.exitCode = waitForExit(process.process.get());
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

std::optional<DWORD> runDebugged(std::vector<DebugEvent> &events)
{
    const Process process = startProcess({.program = childPath.toStdWString(),
                                          .arguments = {childPath.toStdWString(), L"debugged-child"},
                                          .flags = DEBUG_ONLY_THIS_PROCESS});
    if (!process.started()) {
        return std::nullopt;
    }
    return debugUntilExit(process.process.get(), events);
}

// The text of debugger output, ANSI bytes taken one for one.
std::u16string textOf(const DebugEvent &event)
{
    std::u16string text = event.text;
    for (const char c : event.ansi) {
        text += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    return text;
}

// Under a debugger: the child sees it, its break stops in the debugger, and
// the log line arrives whole after the break.
TEST(PlatformWindows, UnderADebugger)
{
    std::vector<DebugEvent> events;
    const std::optional<DWORD> code = runDebugged(events);
    ASSERT_EQ(code, std::optional<DWORD>(0)) << "1: no debugger seen";

    const auto marker =
        std::find_if(events.begin(), events.end(), [](const DebugEvent &e) { return textOf(e) == u"before the break\n"; });
    ASSERT_NE(marker, events.end());
    ASSERT_NE(std::next(marker), events.end());
    EXPECT_TRUE(std::next(marker)->breakpoint);
    const auto line = std::find_if(std::next(marker), events.end(),
                                   [](const DebugEvent &e) { return !e.breakpoint && textOf(e).starts_with(u"INFO"); });
    ASSERT_NE(line, events.end());
    // WaitForDebugEvent (Wine has no WaitForDebugEventEx) may hand the line
    // over in the ANSI code page; the UTF-16 text itself is checked elsewhere.
    const std::u16string expected = line->unicode ? u"to the debugger Grüße € 日本 😀" : u"to the debugger Gr";
    const std::u16string text = textOf(*line);
    EXPECT_NE(text.find(expected), std::u16string::npos);
    EXPECT_TRUE(text.ends_with(u'\n'));
    EXPECT_EQ(text.find(u'\r'), std::u16string::npos);
}

// A link on the way to a held setup can be pointed elsewhere between its
// check and its start: the start takes the file that the handle holds.
TEST(PlatformWindows, HeldProgramStartsByThePathItWasReachedBy)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = QDir::toNativeSeparators(dir.filePath(QStringLiteral("target.exe")));
    const QString link = QDir::toNativeSeparators(dir.filePath(QStringLiteral("link.exe")));
    ASSERT_TRUE(QFile::copy(childPath, target));

    // Nothing where the file cannot be opened and held.
    const auto heldPath = [](const QString &path) -> std::optional<std::string> {
        platform::result<platform::program_reader> reader = platform::open_program_file(path.toStdString());
        platform::result<platform::held_file> held =
            reader ? reader->hold() : platform::result<platform::held_file>(platform::failure{reader.error()});
        if (!held) {
            return std::nullopt;
        }
        return platform::held_program_path(*held, path.toStdString());
    };
    // A plain file starts by the path given, in the letter case given.
    EXPECT_EQ(heldPath(target), target.toStdString());

    if (CreateSymbolicLinkW(link.toStdWString().c_str(), target.toStdWString().c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
        == FALSE) {
        GTEST_SKIP() << "no link can be made here: " << GetLastError();
    }
    const std::optional<std::string> reached = heldPath(link);
    if (!reached) {
        // Wine makes the link but cannot open a file through it.
        GTEST_SKIP() << "no file can be opened through a link here";
    }
    EXPECT_EQ(QString::fromStdString(*reached).compare(target, Qt::CaseInsensitive), 0) << *reached;
}

} // namespace
