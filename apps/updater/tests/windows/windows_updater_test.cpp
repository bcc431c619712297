// The real updater.exe under Wine with real Windows child programs
// (windows_test_child as setup, application and console host; the example
// programs), each run with a data folder of its own. Checked: the log lines on
// the standard streams, in the log file and on the debugger output, the setup's
// arguments, the relaunch with its arguments and working directory, and the
// console that the updater attaches to.

#include "child_record.h"
#include "host_path.h"
#include "updater_run.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace updater_test;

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
    // Where the console host sends the updater's standard output, if asked to.
    QString hostOut;
    QString screen;
    // Where the updater lies and runs.
    QString updaterFolder;
};

struct Outcome : Result {
    Paths paths;
    QByteArray screen;
    std::optional<ChildRecord> setup;
    std::optional<ChildRecord> app;
};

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

Outcome run(const Case &c, UpdaterSandbox &sandbox)
{
    Outcome outcome;
    Paths &paths = outcome.paths;
    paths.dir = sandbox.dir;
    paths.dataHome = sandbox.dataHome;
    paths.logs = sandbox.logs;
    paths.setup = sandbox.setup;
    paths.app = sandbox.app;
    paths.hostOut = paths.dir + QStringLiteral("/host-out.txt");
    paths.screen = paths.dir + QStringLiteral("/screen.txt");
    paths.updaterFolder = sandbox.updaterFolder;

    Launch launch{.arguments = c.arguments(paths), .environment = c.environment};
    if (c.how == Start::debugged) {
        launch.debugged = true;
    } else if (c.how != Start::redirected) {
        // Through windows_test_child in a new console, with no standard handles.
        launch.streams = Streams::none;
        launch.host = QStringList{childPath, QStringLiteral("host"), paths.screen};
        if (c.how == Start::consoleHostOutputRedirected) {
            launch.environment.append(QStringLiteral("WINDOWS_TEST_HOST_OUTPUT=")
                                      + QDir::toNativeSeparators(paths.hostOut));
        }
    }
    static_cast<Result &>(outcome) = sandbox.run(launch);
    if (c.how == Start::consoleHostOutputRedirected) {
        outcome.out = readFile(paths.hostOut);
        outcome.outLines = readLog(outcome.out, "stdout", &outcome.otherOut);
    }
    EXPECT_TRUE(outcome.otherOut.isEmpty()) << outcome.otherOut.join(u'\n').toStdString();
    outcome.screen = readFile(paths.screen);
    EXPECT_EQ(outcome.logFileNames.size(), 1) << outcome.logFileNames.join(u' ').toStdString();
    // The banner that opens every log file is no entry of the run.
    outcome.fileLines = outcome.entries();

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

const std::vector<std::string> succeeds = {starting, status, launching, setupOk, changedNothing, status, updateOk, relaunched, exited};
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
void expectStartedInUpdaterFolder(const Outcome &run, const ChildRecord &record)
{
    EXPECT_TRUE(samePath(record.workingDirectory, run.paths.updaterFolder)) << record.workingDirectory.toStdString();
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
             expectStartedInUpdaterFolder(run, *run.setup);
             expectStartedInUpdaterFolder(run, *run.app);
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
             EXPECT_TRUE(fieldsOf(run.fileLines, setupExitCode).endsWith(u" exitCode=3 meaning=failed"));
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
                 if (text.startsWith(u"DEBU") || text.startsWith(u"INFO") || text.startsWith(u"WARN")
                     || text.startsWith(u"ERRO")) {
                     EXPECT_TRUE(text.endsWith(u'\n') && !text.contains(u'\r')) << text.toStdString();
                     const std::vector<LogLine> lines = parseLines(text.toUtf8(), "debugger output");
                     ASSERT_EQ(lines.size(), 1U);
                     // Left out as the harness leaves it out of the other outputs.
                     if (lines.front().message != QLatin1String(publisherNotChecked)) {
                         messages.push_back(lines.front().message.toStdString());
                     }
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

class UpdaterWindows : public testing::TestWithParam<Case> {};

TEST_P(UpdaterWindows, Run)
{
    const Case &c = GetParam();
    UpdaterSandbox sandbox(updaterPath, {.child = childPath, .binName = QStringLiteral("programs ü ✓")});
    ASSERT_TRUE(sandbox.valid());
    const Outcome outcome = run(c, sandbox);
    ASSERT_TRUE(outcome.ended) << "did not end";
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(messagesOf(outcome.fileLines), c.messages) << outcome.logFile.toStdString();
    c.check(outcome);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdaterWindows, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &param) { return param.param.name; });

} // namespace
