// The real updater.exe under Wine with real Windows child programs
// (windows_test_child as setup, application and console host; the example
// programs), each run with a data folder of its own. Checked: the log lines on
// the standard streams, in the log file and on the debugger output, the setup's
// arguments, the relaunch with its arguments and working directory, and the
// console that the updater attaches to.

#include "host_path.h"
#include "test_support/child_record.h"
#include "test_support/data_home.h"
#include "test_support/updater_log.h"
#include "test_support/win32.h"
#include "test_support/win32_debugger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace updater_log;
using namespace test_support::win32;

const QString updaterPath = windowsPath(UPDATER_PATH);
const QString childPath = windowsPath(WINDOWS_TEST_CHILD);
const QString exampleSetupPath = windowsPath(EXAMPLE_SETUP_PATH);
const QString exampleAppPath = windowsPath(EXAMPLE_APP_PATH);

// Spaces, embedded quotes, trailing backslashes, an empty string and
// characters outside every ANSI code page: what a naive quoting or an 8-bit
// detour would change.
const QStringList trickyArguments = {QStringLiteral("plain"),
                                     QStringLiteral("with space"),
                                     QStringLiteral(R"(say "hi")"),
                                     QStringLiteral(R"(C:\dir with space\)"),
                                     QStringLiteral(R"(ends\)"),
                                     QStringLiteral(R"(\\server\share\\)"),
                                     QString(),
                                     QStringLiteral(R"(" \" \\")"),
                                     QStringLiteral("Grüße € 日本 😀"),
                                     QStringLiteral("--token=s3cr3t")};

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

unique_handle inheritableFile(const QString &path, bool write)
{
    return test_support::win32::inheritableFile(wide(QDir::toNativeSeparators(path)), write);
}

bool samePath(const QString &first, const QString &second)
{
    const QString a = QFileInfo(first).canonicalFilePath();
    return !a.isEmpty() && a.compare(QFileInfo(second).canonicalFilePath(), Qt::CaseInsensitive) == 0;
}

// Every line, the last one too, ends in CR LF, and no LF stands alone.
bool crlfLines(const QByteArray &text)
{
    if (!text.endsWith("\r\n")) {
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            return false;
        }
    }
    return true;
}

enum class Start {
    // Standard output and error to files, input from NUL; the test program's
    // console is there to attach to, so the files must keep the lines.
    redirected,
    // Under this program as its debugger, collecting the debugger output.
    debugged,
    // Through windows_test_child in a new console, with no standard handles:
    // the updater can only attach to that console.
    consoleHost,
    // As consoleHost, but standard output goes to a file, error nowhere.
    consoleHostOutputRedirected,
};

// Where one run finds its programs and leaves its files.
struct Paths {
    QString dir;
    QString dataHome;
    QString logs;
    // Copies of windows_test_child in a folder with non-ASCII characters.
    QString setup;
    QString app;
    QString out;
    QString err;
    QString screen;
};

struct Outcome {
    Paths paths;
    std::optional<DWORD> exitCode;
    QByteArray out;
    QByteArray err;
    QByteArray screen;
    QByteArray logFile;
    QString logFileName;
    std::vector<LogLine> outLines;
    std::vector<LogLine> errLines;
    std::vector<LogLine> fileLines;
    QStringList debuggerText;
    std::optional<ChildRecord> setup;
    std::optional<ChildRecord> app;
};

std::wstring environmentBlock(const QString &dataHome, const QStringList &extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    test_support::setDataHome(environment, dataHome);
    for (const QString &variable : extra) {
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    }
    std::wstring block;
    for (const QString &variable : environment.toStringList()) {
        block += wide(variable);
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// The debugger output of the process, one element per call.
std::optional<DWORD> debugUntilExit(HANDLE process, QStringList &text)
{
    std::vector<DebugEvent> events;
    const std::optional<DWORD> code = test_support::win32::debugUntilExit(process, events);
    for (const DebugEvent &event : events) {
        if (!event.breakpoint) {
            text.append(event.unicode ? QString::fromStdU16String(event.text) : QString::fromLocal8Bit(event.ansi));
        }
    }
    return code;
}

std::optional<DWORD> start(const Paths &paths, Start how, const QStringList &arguments, const QStringList &environment,
                           QStringList &debuggerText)
{
    QString program = updaterPath;
    QStringList line = QStringList{updaterPath} + arguments;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    const bool hosted = how == Start::consoleHost || how == Start::consoleHostOutputRedirected;
    QStringList extra = environment;
    if (hosted) {
        program = childPath;
        line = QStringList{childPath, QStringLiteral("host"), paths.screen} + line;
        flags |= CREATE_NEW_CONSOLE;
        if (how == Start::consoleHostOutputRedirected) {
            extra.append(QStringLiteral("WINDOWS_TEST_HOST_OUTPUT=") + QDir::toNativeSeparators(paths.out));
        }
    } else if (how == Start::debugged) {
        flags |= DEBUG_ONLY_THIS_PROCESS;
    }
    std::vector<std::wstring> commandLine;
    for (const QString &argument : line) {
        commandLine.push_back(wide(argument));
    }

    unique_handle input;
    unique_handle output;
    unique_handle error;
    std::optional<StandardHandles> handles;
    if (!hosted) {
        input = inheritableFile(QStringLiteral("NUL"), false);
        output = inheritableFile(paths.out, true);
        error = inheritableFile(paths.err, true);
        handles = StandardHandles{input.get(), output.get(), error.get()};
    }
    const Process process = startProcess({.program = wide(program),
                                          .arguments = commandLine,
                                          .flags = flags,
                                          .handles = handles,
                                          .inheritHandles = !hosted,
                                          .environment = environmentBlock(paths.dataHome, extra)});
    if (!process.started()) {
        ADD_FAILURE() << "cannot start " << program.toStdString() << ": error " << process.startError;
        return std::nullopt;
    }
    if (how == Start::debugged) {
        return debugUntilExit(process.process.get(), debuggerText);
    }
    return waitForExit(process.process.get());
}

struct Case {
    std::string name;
    std::function<QStringList(const Paths &)> arguments;
    // Messages of the log file in order.
    std::vector<std::string> messages;
    std::function<void(const Outcome &)> check;
    QStringList environment = {};
    Start how = Start::redirected;
    // Whether the relaunched application is expected to record its start.
    bool relaunches = false;
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

Outcome run(const Case &c, const QTemporaryDir &dir)
{
    Outcome outcome;
    Paths &paths = outcome.paths;
    paths.dir = dir.path();
    paths.dataHome = paths.dir + QStringLiteral("/data");
    paths.logs = paths.dataHome + QStringLiteral("/corventa/logs");
    const QString programs = paths.dir + QStringLiteral("/programs ü ✓");
    paths.setup = programs + QStringLiteral("/setup.exe");
    paths.app = programs + QStringLiteral("/app.exe");
    paths.out = paths.dir + QStringLiteral("/out.txt");
    paths.err = paths.dir + QStringLiteral("/err.txt");
    paths.screen = paths.dir + QStringLiteral("/screen.txt");
    EXPECT_TRUE(QDir().mkpath(paths.dataHome));
    EXPECT_TRUE(QDir().mkpath(programs));
    EXPECT_TRUE(QFile::copy(childPath, paths.setup));
    EXPECT_TRUE(QFile::copy(childPath, paths.app));

    outcome.exitCode = start(paths, c.how, c.arguments(paths), c.environment, outcome.debuggerText);

    outcome.out = readFile(paths.out);
    outcome.err = readFile(paths.err);
    outcome.screen = readFile(paths.screen);
    // Line ends are checked on the raw text; the lines are read without CR.
    const auto lf = [](QByteArray text) { return text.replace("\r\n", "\n"); };
    outcome.outLines = parseLines(lf(outcome.out), "standard output");
    outcome.errLines = parseLines(lf(outcome.err), "standard error");
    const QStringList logs = QDir(paths.logs).entryList({QStringLiteral("updater-*.log")}, QDir::Files);
    EXPECT_EQ(logs.size(), 1) << logs.join(u' ').toStdString();
    if (!logs.isEmpty()) {
        outcome.logFileName = logs.front();
        outcome.logFile = readFile(paths.logs + u'/' + logs.front());
        outcome.fileLines = parseLines(lf(outcome.logFile), "log file");
        // The banner that opens every log file is no entry of the run.
        std::erase_if(outcome.fileLines,
                      [](const LogLine &line) { return line.fields.startsWith(u"func=flog::file_hook::"); });
    }
    outcome.setup = readRecord(paths.setup);
    if (c.relaunches) {
        outcome.app = waitForRecord(paths.app);
    } else {
        // A relaunch would start before the updater ends; give it time to show.
        QThread::msleep(500);
        outcome.app = readRecord(paths.app);
    }
    return outcome;
}

std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string> &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const std::vector<std::string> succeeds = {starting, status, launching, setupOk, status, updateOk, relaunched, exited};
const std::vector<std::string> exitCode3 = {starting, status, launching, setupExitCode, status, updateFailed, exited};

void expectSetupArguments(const Outcome &run, const QString &launchId)
{
    ASSERT_TRUE(run.setup.has_value());
    ASSERT_EQ(run.setup->arguments.size(), 2) << run.setup->arguments.join(u'|').toStdString();
    EXPECT_EQ(run.setup->arguments[0], QStringLiteral("/SILENT"));
    const QString log = run.setup->arguments[1].mid(5);
    EXPECT_TRUE(run.setup->arguments[1].startsWith(u"/LOG=")) << log.toStdString();
    EXPECT_TRUE(samePath(QFileInfo(log).path(), run.paths.logs)) << log.toStdString();
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(R"(setup-\d{8}-\d{4}-)" + launchId + R"(\.log)"))
                    .match(QFileInfo(log).fileName())
                    .hasMatch())
        << log.toStdString();
    EXPECT_EQ(readFile(log), "test setup ran\r\n");
}

// The updater's own folder, where it starts its children.
void expectStartedInUpdaterFolder(const ChildRecord &record)
{
    EXPECT_TRUE(samePath(record.workingDirectory, QFileInfo(updaterPath).path()))
        << record.workingDirectory.toStdString();
}

void expectNoRelaunch(const Outcome &run)
{
    ASSERT_TRUE(run.setup.has_value());
    EXPECT_FALSE(run.app.has_value());
}

// Every log line of the run on the standard streams too, each stream written
// in text mode.
void expectStreamsCarryTheLog(const Outcome &run)
{
    std::size_t inFile = 0;
    for (const LogLine &line : run.fileLines) {
        const std::vector<LogLine> &stream = line.tag == u"ERRO" ? run.errLines : run.outLines;
        inFile += static_cast<std::size_t>(std::count_if(stream.begin(), stream.end(), [&line](const LogLine &other) {
            return other.message == line.message && other.fields == line.fields;
        }) > 0);
    }
    EXPECT_EQ(inFile, run.fileLines.size()) << run.out.toStdString() << run.err.toStdString();
    for (const QByteArray *text : {&run.out, &run.err}) {
        if (!text->isEmpty()) {
            EXPECT_TRUE(crlfLines(*text)) << text->toStdString();
        }
    }
}

std::vector<Case> cases()
{
    const auto updateTo = [](const QStringList &appArguments) {
        return [appArguments](const Paths &p) {
            return QStringList{"--setup=" + p.setup, QStringLiteral("--launchid=win-run-1"), QStringLiteral("--"), p.app}
                + appArguments;
        };
    };
    return {
        {"Success", updateTo(trickyArguments), succeeds,
         [](const Outcome &run) {
             expectSetupArguments(run, QStringLiteral("win-run-1"));
             ASSERT_TRUE(run.app.has_value());
             EXPECT_EQ(run.app->arguments, trickyArguments) << run.app->arguments.join(u'|').toStdString();
             expectStartedInUpdaterFolder(*run.setup);
             expectStartedInUpdaterFolder(*run.app);
             EXPECT_TRUE(run.logFileName.endsWith(u"-win-run-1.log")) << run.logFileName.toStdString();
             EXPECT_TRUE(crlfLines(run.logFile)) << run.logFile.toStdString();
             expectStreamsCarryTheLog(run);
             EXPECT_FALSE(run.out.isEmpty());
             EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
             EXPECT_TRUE(fieldsOf(run.fileLines, relaunched).contains(u"--token=..."));
         },
         {}, Start::redirected, true},
        {"SetupExitCode3", updateTo({QStringLiteral("after")}), exitCode3,
         [](const Outcome &run) {
             expectNoRelaunch(run);
             EXPECT_TRUE(fieldsOf(run.fileLines, setupExitCode).endsWith(u" exitCode=3"));
             expectStreamsCarryTheLog(run);
             EXPECT_EQ(run.errLines.size(), 2U) << run.err.toStdString();
         },
         {QStringLiteral("WINDOWS_TEST_SETUP=3")}},
        {"SetupCrashes", updateTo({QStringLiteral("after")}),
         {starting, status, launching, setupFailed, status, updateFailed, setupCrashed, exited},
         [](const Outcome &run) {
             expectNoRelaunch(run);
             EXPECT_TRUE(fieldsOf(run.fileLines, setupFailed).endsWith(u" error=Crashed reason=Process crashed"));
             EXPECT_TRUE(fieldsOf(run.fileLines, setupCrashed).endsWith(u" reason=0xC0000005"));
             expectStreamsCarryTheLog(run);
         },
         {QStringLiteral("WINDOWS_TEST_SETUP=crash")}},
        {"MissingSetup",
         [](const Paths &p) {
             return QStringList{"--setup=" + p.dir + QStringLiteral("/missing.exe"), QStringLiteral("--"), p.app};
         },
         {starting, status, launching, setupFailed, status, updateFailed, exited},
         [](const Outcome &run) {
             EXPECT_FALSE(run.app.has_value());
             EXPECT_TRUE(fieldsOf(run.fileLines, setupFailed)
                             .contains(QStringLiteral(" error=FailedToStart reason=") + missingSetupReason));
         }},
        {"ExamplePrograms",
         [](const Paths &) {
             return QStringList{"--setup=" + exampleSetupPath, QStringLiteral("--launchid=example-1"),
                                QStringLiteral("--"), exampleAppPath, QStringLiteral("with space"),
                                QStringLiteral("Grüße")};
         },
         succeeds,
         [](const Outcome &run) {
             // The example setup writes its log in text mode too.
             const QStringList setupLogs = QDir(run.paths.logs).entryList({QStringLiteral("setup-*-example-1.log")});
             ASSERT_EQ(setupLogs.size(), 1);
             const QByteArray setupLog = readFile(run.paths.logs + u'/' + setupLogs.front());
             EXPECT_TRUE(setupLog.contains("/SILENT /LOG=")) << setupLog.toStdString();
             EXPECT_TRUE(crlfLines(setupLog)) << setupLog.toStdString();
             const QString report = run.paths.dataHome + QStringLiteral("/corventa/example-app-relaunched.txt");
             ASSERT_TRUE(waitFor([&report] { return QFile::exists(report); }));
             QByteArray text;
             waitFor([&] {
                 text = readFile(report);
                 return text.contains("argument 2: ");
             });
             EXPECT_TRUE(text.contains("argument count: 2\n")) << text.toStdString();
             EXPECT_TRUE(text.contains("argument 1: with space\nargument 2: Grüße\n")) << text.toStdString();
         }},
        {"DebuggerOutput", updateTo({QStringLiteral("after")}), succeeds,
         [](const Outcome &run) {
             // One call per entry, each the whole line as in the log file,
             // ended by LF alone.
             std::vector<std::string> messages;
             for (const QString &text : run.debuggerText) {
                 if (text.startsWith(u"DEBU") || text.startsWith(u"INFO") || text.startsWith(u"ERRO")) {
                     EXPECT_TRUE(text.endsWith(u'\n') && !text.contains(u'\r')) << text.toStdString();
                     const std::vector<LogLine> lines = parseLines(text.toUtf8(), "debugger output");
                     ASSERT_EQ(lines.size(), 1U);
                     messages.push_back(lines.front().message.toStdString());
                 }
             }
             EXPECT_EQ(messages, std::vector<std::string>{overwriting} + succeeds);
             ASSERT_TRUE(run.app.has_value());
             EXPECT_EQ(run.app->arguments, QStringList{QStringLiteral("after")});
         },
         {}, Start::debugged, true},
        {"NewConsoleOption",
         [](const Paths &p) {
             return QStringList{"--setup=" + p.setup, QStringLiteral("--console"), QStringLiteral("--"), p.app};
         },
         succeeds,
         [](const Outcome &run) {
             // Redirected streams stay with their files with a console of
             // the updater's own too.
             expectStreamsCarryTheLog(run);
             ASSERT_TRUE(run.app.has_value());
         },
         {}, Start::redirected, true},
        {"AttachesToParentConsole", updateTo({QStringLiteral("after")}), exitCode3,
         [](const Outcome &run) {
             // Wine's console without a display keeps no screen to read back;
             // there the run must still complete and log.
             for (const LogLine &line : run.fileLines) {
                 if (!run.screen.isEmpty()) {
                     EXPECT_TRUE(run.screen.contains(line.message.toUtf8())) << run.screen.toStdString();
                 }
             }
         },
         {QStringLiteral("WINDOWS_TEST_SETUP=3")}, Start::consoleHost},
        {"RedirectedStreamKeepsItsTarget", updateTo({QStringLiteral("after")}), exitCode3,
         [](const Outcome &run) {
             // Debug and info lines to the file, error lines to the console.
             EXPECT_EQ(messagesOf(run.outLines),
                       (std::vector<std::string>{overwriting, starting, status, launching, status, exited}))
                 << run.out.toStdString();
             EXPECT_TRUE(crlfLines(run.out)) << run.out.toStdString();
             for (const LogLine &line : run.outLines) {
                 EXPECT_FALSE(run.screen.contains(line.message.toUtf8())) << run.screen.toStdString();
             }
             if (!run.screen.isEmpty()) {
                 EXPECT_TRUE(run.screen.contains(setupExitCode)) << run.screen.toStdString();
                 EXPECT_TRUE(run.screen.contains(updateFailed)) << run.screen.toStdString();
             }
         },
         {QStringLiteral("WINDOWS_TEST_SETUP=3")}, Start::consoleHostOutputRedirected},
    };
}

class WindowsUpdater : public testing::TestWithParam<Case> {};

TEST_P(WindowsUpdater, Run)
{
    const Case &c = GetParam();
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Outcome outcome = run(c, dir);
    ASSERT_TRUE(outcome.exitCode.has_value()) << "did not end";
    EXPECT_EQ(*outcome.exitCode, 0U);
    EXPECT_EQ(messagesOf(outcome.fileLines), c.messages) << outcome.logFile.toStdString();
    c.check(outcome);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsUpdater, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &param) { return param.param.name; });

} // namespace
