// Real installers through the real updater.exe under Wine: NSIS installers and
// Windows Installer packages of the example application, built from the
// sources in installers/ at build time (makensis, wixl), each run with a data
// folder and an installation folder of its own. Checked: the installed
// application is started with its exact arguments only after success, a
// failure's exit code is logged and nothing is started, and the setup's own log
// is written where the updater told it to write it.

#include "host_path.h"
#include "updater_run.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace updater_test;

const QString updaterPath = windowsPath(UPDATER_PATH);
const QString exampleAppPath = windowsPath(EXAMPLE_APP_PATH);
const QString newUpdaterPath = windowsPath(NEW_UPDATER_PATH);
const QString installers = windowsPath(TEST_INSTALLERS);

const char *const restartRequired = "restart required to complete setup";

// What the relaunched application must receive byte for byte.
const QStringList appArguments = {QStringLiteral("with space"), QStringLiteral("Grüße ✓"),
                                  QStringLiteral(R"(C:\dir with space\)"), QStringLiteral(R"(say "hi")"),
                                  QStringLiteral("--token=s3cr3t")};

struct Paths {
    QString dir;
    QString dataHome;
    QString logs;
    // Where the setup installs, native form; nothing is there before.
    QString target;
    // The example application's report of its start.
    QString report;
};

struct Outcome {
    Paths paths;
    int exitCode = -1;
    std::vector<LogLine> lines;
    // The one setup log in the logs folder, if any.
    std::optional<QByteArray> setupLog;
    std::optional<QByteArray> report;
};

QString installer(const char *name)
{
    return installers + u'\\' + QLatin1String(name);
}

QString sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<QByteArray> readOptional(const QString &path)
{
    if (!QFile::exists(path)) {
        return std::nullopt;
    }
    return readFile(path);
}

// Runs program (the updater, the sandbox's when empty) with arguments.
Outcome run(UpdaterSandbox &sandbox, const Paths &paths, const QStringList &arguments, const QString &program = {})
{
    Outcome outcome;
    outcome.paths = paths;
    // An updater started from the installation goes on in a copy of itself
    // and ends at once: the run is over when its log says so.
    const Result result = sandbox.run({.arguments = arguments,
                                       .program = program,
                                       .awaitLogEnd = true,
                                       .timeout = std::chrono::seconds(150)});
    EXPECT_TRUE(result.ended);
    outcome.exitCode = result.exitCode;
    EXPECT_EQ(result.logFileNames.size(), 1) << result.logFileNames.join(u' ').toStdString();
    outcome.lines = result.entries();
    const QStringList setupLogs = sandbox.logFiles(QStringLiteral("setup-*.log"));
    if (setupLogs.size() == 1) {
        outcome.setupLog = readFile(paths.logs + u'/' + setupLogs.front());
    }
    // The application starts detached, and may write its report after the updater has ended.
    if (std::ranges::count(messagesOf(outcome.lines), std::string(relaunched)) == 1) {
        const QDeadlineTimer deadline(std::chrono::seconds(30));
        while (!readOptional(paths.report).value_or(QByteArray()).contains("argument count")
               && !deadline.hasExpired()) {
            QThread::msleep(50);
        }
    }
    outcome.report = readOptional(paths.report);
    return outcome;
}

Paths pathsIn(const UpdaterSandbox &sandbox)
{
    Paths paths;
    paths.dir = sandbox.dir;
    paths.dataHome = sandbox.dataHome;
    paths.logs = sandbox.logs;
    paths.target = QDir::toNativeSeparators(paths.dir + QStringLiteral("/installed"));
    paths.report = sandbox.product + QStringLiteral("/example-app-relaunched.txt");
    return paths;
}

// The application was started once, with exactly appArguments.
void expectRelaunchedWithArguments(const Outcome &run)
{
    ASSERT_TRUE(run.report.has_value());
    QByteArray expected = "argument count: " + QByteArray::number(appArguments.size()) + '\n';
    for (qsizetype i = 0; i < appArguments.size(); ++i) {
        expected += "argument " + QByteArray::number(i + 1) + ": " + appArguments[i].toUtf8() + '\n';
    }
    EXPECT_TRUE(run.report->contains(expected)) << run.report->toStdString();
}

void expectNothingStarted(const Outcome &run)
{
    EXPECT_FALSE(run.report.has_value());
    EXPECT_FALSE(QFile::exists(run.paths.target + QStringLiteral("\\example_app.exe")));
}

struct Case {
    std::string name;
    QString setup;
    // The updater's options; --setup and the relaunch command are added.
    std::function<QStringList(const Paths &)> options;
    std::vector<std::string> messages;
    std::function<void(const Outcome &)> check;
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

const std::vector<std::string> succeeds = {starting, status, launching, setupOk, status, updateOk, relaunched, exited};
const std::vector<std::string> fails = {starting, status, launching, setupExitCode, status, updateFailed, exited};

std::vector<Case> cases()
{
    return {
        // Installers that read their options the usual NSIS way stop at the
        // first "/" of a value: the log path has to come in native form.
        {"InnoStyleSetupWritesItsLogAtTheGivenPath", installer("inno-style-setup.exe"),
         [](const Paths &p) { return QStringList{"--setup-arg=/D=" + p.target}; }, succeeds,
         [](const Outcome &run) {
             ASSERT_TRUE(run.setupLog.has_value());
             // Inno Setup's form: the path in quotes, which the option parsing takes whole.
             const QByteArray logArgument = "/LOG=\"" + QDir::toNativeSeparators(run.paths.logs).toUtf8() + "\\setup-";
             EXPECT_TRUE(run.setupLog->contains("example setup: parameters /SILENT " + logArgument))
                 << run.setupLog->toStdString();
             EXPECT_TRUE(run.setupLog->contains("example setup: installed to " + run.paths.target.toUtf8()));
             expectRelaunchedWithArguments(run);
         }},
        {"NsisSetupInstallsSilently", installer("example-setup.exe"),
         [](const Paths &p) { return QStringList{"--installer=nsis", "--setup-arg=/D=" + p.target}; }, succeeds,
         [](const Outcome &run) {
             // NSIS takes no log path: its log is its own.
             EXPECT_FALSE(run.setupLog.has_value());
             EXPECT_EQ(readFile(run.paths.target + QStringLiteral("\\install.log")),
                       "example setup: parameters /S\r\nexample setup: silent=yes\r\nexample setup: installed to "
                           + run.paths.target.toUtf8()
                           + "\r\n");
             expectRelaunchedWithArguments(run);
         }},
        {"NsisSetupFails", installer("failing-setup.exe"),
         [](const Paths &p) { return QStringList{"--installer=nsis", "--setup-arg=/D=" + p.target}; }, fails,
         [](const Outcome &run) {
             EXPECT_TRUE(fieldsOf(run.lines, setupExitCode).endsWith(u" exitCode=5 meaning=failed"));
             expectNothingStarted(run);
         }},
        {"PackageInstallsThroughTheSystemInstaller", installer("example.msi"),
         [](const Paths &p) { return QStringList{"--setup-arg=INSTALLDIR=" + p.target}; }, succeeds,
         [](const Outcome &run) {
             const QString launch = fieldsOf(run.lines, launching);
             EXPECT_TRUE(launch.contains(" params=[/i," + installer("example.msi") + ",/qn,/norestart,/l*v,"))
                 << launch.toStdString();
             // Wine's msiexec writes the verbose log too.
             ASSERT_TRUE(run.setupLog.has_value());
             EXPECT_TRUE(run.setupLog->contains("Logging started")) << run.setupLog->left(400).toStdString();
             expectRelaunchedWithArguments(run);
         }},
        // The package is held from the check of its digest until msiexec has ended.
        {"CheckedPackage", installer("example.msi"),
         [](const Paths &p) {
             return QStringList{"--sha256=" + sha256Of(installer("example.msi")), "--setup-arg=INSTALLDIR=" + p.target};
         },
         {starting, status, "setup program digest verified", launching, setupOk, status, updateOk, relaunched, exited},
         expectRelaunchedWithArguments},
        {"PackageAsksForARestart", installer("restart.msi"),
         [](const Paths &p) { return QStringList{"--setup-arg=INSTALLDIR=" + p.target}; },
         {starting, status, launching, restartRequired, setupOk, status, updateOk, relaunched, exited},
         [](const Outcome &run) {
             EXPECT_TRUE(fieldsOf(run.lines, restartRequired).endsWith(u" exitCode=3010"));
             expectRelaunchedWithArguments(run);
         }},
        {"PackageRefusedByItsLaunchCondition", installer("refused.msi"),
         [](const Paths &p) { return QStringList{"--setup-arg=INSTALLDIR=" + p.target}; }, fails,
         [](const Outcome &run) {
             EXPECT_TRUE(fieldsOf(run.lines, setupExitCode).endsWith(u" exitCode=1603 meaning=failed"));
             ASSERT_TRUE(run.setupLog.has_value());
             EXPECT_TRUE(run.setupLog->contains("LaunchConditions")) << run.setupLog->left(400).toStdString();
             expectNothingStarted(run);
         }},
    };
}

class InstallerReal : public testing::TestWithParam<Case> {};

TEST_P(InstallerReal, Run)
{
    const Case &c = GetParam();
    UpdaterSandbox sandbox(updaterPath);
    ASSERT_TRUE(sandbox.valid());
    const Paths paths = pathsIn(sandbox);
    const Outcome outcome = run(sandbox, paths,
                                c.options(paths) + QStringList{"--setup=" + c.setup, "--",
                                                               paths.target + QStringLiteral("\\example_app.exe")}
                                    + appArguments);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(messagesOf(outcome.lines), c.messages);
    c.check(outcome);
}

INSTANTIATE_TEST_SUITE_P(Installers, InstallerReal, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &param) { return param.param.name; });

// The updater started from the installation, as the application starts it:
// a setup that moves the whole installation aside, the updater among it, and
// writes a new one succeeds, and the new updater.exe is in place afterwards.
TEST(InstallerRealReplacingTheUpdater, Succeeds)
{
    UpdaterSandbox sandbox(updaterPath);
    ASSERT_TRUE(sandbox.valid());
    const Paths paths = pathsIn(sandbox);
    const QString installed = QDir::fromNativeSeparators(paths.target);
    ASSERT_TRUE(QDir().mkpath(installed));
    const QString updater = installed + QStringLiteral("/updater.exe");
    ASSERT_TRUE(QFile::copy(updaterPath, updater));
    ASSERT_TRUE(QFile::copy(exampleAppPath, installed + QStringLiteral("/example_app.exe")));

    const Outcome outcome = run(sandbox, paths,
                                QStringList{"--installer=nsis", "--setup=" + installer("replacing-setup.exe"),
                                            "--setup-arg=/D=" + paths.target, "--",
                                            paths.target + QStringLiteral("\\example_app.exe")}
                                    + appArguments,
                                QDir::toNativeSeparators(updater));
    EXPECT_EQ(outcome.exitCode, 0);
    const std::vector<std::string> messages = messagesOf(outcome.lines);
    EXPECT_EQ(std::ranges::count(messages, std::string(updateOk)), 1) << testing::PrintToString(messages);
    expectRelaunchedWithArguments(outcome);
    EXPECT_EQ(readFile(updater), readFile(newUpdaterPath)) << "the new updater.exe is not in place";
    EXPECT_FALSE(QFileInfo::exists(installed + QStringLiteral(".old")));
}

// The same in update-only mode, and with the updater in a folder of its own
// beside the application's: every run with a setup moves to a copy. The
// sibling updater's folder is gone with the update, so the application works
// in its own folder.
TEST(InstallerRealReplacingTheUpdater, UpdateOnlyAndSiblingLayout)
{
    struct Layout {
        const char *name;
        QString updaterFolder;
        bool relaunch;
    };
    for (const Layout &layout : {Layout{"update only", QString(), false}, Layout{"sibling", QStringLiteral("/updater"), true}}) {
        SCOPED_TRACE(layout.name);
        UpdaterSandbox sandbox(updaterPath);
        ASSERT_TRUE(sandbox.valid());
        const Paths paths = pathsIn(sandbox);
        const QString installed = QDir::fromNativeSeparators(paths.target);
        ASSERT_TRUE(QDir().mkpath(installed + layout.updaterFolder));
        ASSERT_TRUE(QDir().mkpath(installed + QStringLiteral("/bin")));
        const QString updater = installed + layout.updaterFolder + QStringLiteral("/updater.exe");
        ASSERT_TRUE(QFile::copy(updaterPath, updater));
        ASSERT_TRUE(QFile::copy(exampleAppPath, installed + QStringLiteral("/bin/example_app.exe")));

        QStringList arguments{"--installer=nsis", "--setup=" + installer("replacing-setup.exe"),
                              "--setup-arg=/D=" + paths.target};
        if (layout.relaunch) {
            arguments += QStringList{"--", paths.target + QStringLiteral("\\example_app.exe")} + appArguments;
        }
        const Outcome outcome = run(sandbox, paths, arguments, QDir::toNativeSeparators(updater));
        EXPECT_EQ(outcome.exitCode, 0);
        const std::vector<std::string> messages = messagesOf(outcome.lines);
        EXPECT_EQ(std::ranges::count(messages, std::string(inCopy)), 1) << testing::PrintToString(messages);
        EXPECT_EQ(std::ranges::count(messages, std::string(updateOk)), 1) << testing::PrintToString(messages);
        EXPECT_EQ(readFile(installed + QStringLiteral("/updater.exe")), readFile(newUpdaterPath))
            << "the new updater.exe is not in place";
        EXPECT_FALSE(QFileInfo::exists(installed + QStringLiteral(".old")));
        if (layout.relaunch) {
            EXPECT_EQ(std::ranges::count(messages, std::string("relaunch folder missing")), 1);
            expectRelaunchedWithArguments(outcome);
            ASSERT_TRUE(outcome.report.has_value());
            EXPECT_TRUE(outcome.report->contains("working directory: " + installed.toUtf8() + '\n'))
                << outcome.report->toStdString();
        } else {
            EXPECT_EQ(std::ranges::count(messages, std::string(noRelaunch)), 1) << testing::PrintToString(messages);
        }
    }
}

// NSIS takes its folder only last and as it stands, spaces and all.
TEST(InstallerRealFolderWithSpaces, NsisInstallsThere)
{
    UpdaterSandbox sandbox(updaterPath);
    ASSERT_TRUE(sandbox.valid());
    Paths paths = pathsIn(sandbox);
    paths.target = QDir::toNativeSeparators(paths.dir + QStringLiteral("/Program Files/corventa app"));
    const Outcome outcome = run(sandbox, paths,
                                QStringList{"--installer=nsis", "--setup-arg=/D=" + paths.target,
                                            "--setup=" + installer("example-setup.exe"), "--",
                                            paths.target + QStringLiteral("\\example_app.exe")}
                                    + appArguments);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(messagesOf(outcome.lines), succeeds);
    EXPECT_TRUE(readFile(paths.target + QStringLiteral("\\install.log"))
                    .contains("example setup: installed to " + paths.target.toUtf8() + "\r\n"));
    expectRelaunchedWithArguments(outcome);
}

// A data folder with a space: the log switch "/LOG=\"<path>\"" reaches an
// installer that reads its own command line whole.
TEST(InstallerRealDataFolderWithSpace, InnoStyleSetupTakesItsLogPathWhole)
{
    UpdaterSandbox sandbox(updaterPath, {.dataName = QStringLiteral("App Data")});
    ASSERT_TRUE(sandbox.valid());
    const Paths paths = pathsIn(sandbox);
    const Outcome outcome = run(sandbox, paths,
                                QStringList{"--setup-arg=/D=" + paths.target, "--setup=" + installer("inno-style-setup.exe"),
                                            "--", paths.target + QStringLiteral("\\example_app.exe")}
                                    + appArguments);
    EXPECT_EQ(messagesOf(outcome.lines), succeeds);
    ASSERT_TRUE(outcome.setupLog.has_value()) << "no setup log in " << paths.logs.toStdString();
    EXPECT_TRUE(outcome.setupLog->contains("example setup: installed to " + paths.target.toUtf8()));
    expectRelaunchedWithArguments(outcome);
}

// A setup path of 300 characters passes the digest check and starts.
TEST(InstallerRealLongPath, StartsAfterItsCheck)
{
    UpdaterSandbox sandbox(updaterPath);
    ASSERT_TRUE(sandbox.valid());
    const Paths paths = pathsIn(sandbox);
    QString folder = QDir::toNativeSeparators(paths.dir);
    while (folder.size() < 285) {
        folder += u'\\' + QString(std::min<qsizetype>(90, 285 - folder.size()), u'd');
    }
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString setup = folder + QStringLiteral("\\example-setup.exe");
    ASSERT_GE(setup.size(), 300);
    ASSERT_TRUE(QFile::copy(installer("example-setup.exe"), setup));

    const Outcome outcome = run(sandbox, paths,
                                QStringList{"--installer=nsis", "--sha256=" + sha256Of(setup),
                                            "--setup-arg=/D=" + paths.target, "--setup=" + setup, "--",
                                            paths.target + QStringLiteral("\\example_app.exe")}
                                    + appArguments);
    const std::vector<std::string> messages = messagesOf(outcome.lines);
    ASSERT_GE(messages.size(), 4U);
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4),
              (std::vector<std::string>{starting, status, digestVerified, launching}));
    // Wine starts no program at such a path in any form (short name, long
    // form, application name), Windows does by its short name.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
        GTEST_SKIP() << "Wine cannot start a program at a path of 260 characters or more";
    }
    EXPECT_EQ(messages, (std::vector<std::string>{starting, status, digestVerified, launching, setupOk, status,
                                                  updateOk, relaunched, exited}));
    expectRelaunchedWithArguments(outcome);
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
