// The real updater.exe under Wine, started as the application starts it: the
// run goes on from a private copy in the temporary folder (the sandbox's own),
// so a setup (replacing_setup) that overwrites updater.exe and renames the
// installation folder succeeds, whatever the layout; the application starts
// in the installation folder again; the run keeps one log file under its
// launch id. Later runs remove the copies that are no longer in use, and
// nothing else: no link is followed, no folder of another kind is touched.

#include "child_record.h"
#include "host_path.h"
#include "updater_run.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace updater_test;

const QString updaterPath = windowsPath(UPDATER_PATH);
const QString childPath = windowsPath(WINDOWS_TEST_CHILD);
const QString replacingSetupPath = windowsPath(REPLACING_SETUP);

const QString copyPattern = QStringLiteral("corventa-updater-*");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool samePath(const QString &first, const QString &second)
{
    const QString a = QFileInfo(first).canonicalFilePath();
    return !a.isEmpty() && a.compare(QFileInfo(second).canonicalFilePath(), Qt::CaseInsensitive) == 0;
}

struct Installation {
    QString root;
    QString install;
    QString setup;
    // A plain setup (windows_test_child) that replaces nothing.
    QString plainSetup;
    QString newUpdater;
};

struct Start {
    QString launchId;
    // After --setup and --launchid: "--" and the application, or nothing.
    QStringList tail;
    // The setup; the replacing one when empty.
    QString setup = {};
    // The updater started; install/updater.exe when empty.
    QString updater = {};
    QStringList environment = {};
};

// The first process only starts the copy and ends; the result holds its exit
// code and, once the copy has ended, the log file of the launch id (or the
// streams, which the copy inherits, when there is no log file).
Result startUpdater(UpdaterSandbox &sandbox, const Installation &at, const Start &start)
{
    const Result result = sandbox.run({
        .arguments = QStringList{QStringLiteral("--setup=") + native(start.setup.isEmpty() ? at.setup : start.setup),
                                 QStringLiteral("--launchid=") + start.launchId}
                     + start.tail,
        .environment = QStringList{QStringLiteral("REPLACING_SETUP_INSTALL=") + native(at.install),
                                   QStringLiteral("REPLACING_SETUP_UPDATER=") + native(at.newUpdater)}
                       + start.environment,
        .streams = Streams::merged,
        .program = native(start.updater.isEmpty() ? at.install + QStringLiteral("/updater.exe") : start.updater),
        .launchId = start.launchId,
        .awaitLogEnd = true,
    });
    EXPECT_TRUE(result.ended) << "the updater did not end";
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString();
    return result;
}

QStringList application(const Installation &at)
{
    return {QStringLiteral("--"), native(at.install + QStringLiteral("/app.exe")), QStringLiteral("after update")};
}

QByteArray newUpdaterBytes()
{
    return test_support::readFile(updaterPath) + QByteArray("new updater");
}

const std::vector<std::string> succeeds = {starting, inCopy,   status,     launching,
                                           setupOk,  status,   updateOk,   relaunched, exited};
// The same with the plain setup, which leaves the application as it was.
const std::vector<std::string> succeedsUnchanged = {starting, inCopy,         status,   launching, setupOk,
                                                    changedNothing, status, updateOk, relaunched, exited};

Installation prepare(const UpdaterSandbox &sandbox)
{
    Installation at;
    at.root = sandbox.dir;
    at.install = at.root + QStringLiteral("/corventa ü");
    at.setup = at.root + QStringLiteral("/download/setup.exe");
    at.plainSetup = at.root + QStringLiteral("/download/plain-setup.exe");
    at.newUpdater = at.root + QStringLiteral("/new-updater.exe");
    EXPECT_TRUE(sandbox.valid());
    EXPECT_TRUE(QDir().mkpath(at.install));
    EXPECT_TRUE(QDir().mkpath(QFileInfo(at.setup).path()));
    EXPECT_TRUE(QFile::copy(updaterPath, at.install + QStringLiteral("/updater.exe")));
    EXPECT_TRUE(QFile::copy(childPath, at.install + QStringLiteral("/app.exe")));
    EXPECT_TRUE(QFile::copy(replacingSetupPath, at.setup));
    EXPECT_TRUE(QFile::copy(childPath, at.plainSetup));
    // A program still, and told apart from the old one by its tail.
    EXPECT_TRUE(test_support::writeFile(at.newUpdater, newUpdaterBytes()));
    return at;
}

QStringList copyFolders(const UpdaterSandbox &sandbox)
{
    return QDir(sandbox.temp).entryList({copyPattern}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

// A copy has ended once its program file can be opened for writing.
bool copiesEnded(const UpdaterSandbox &sandbox)
{
    return waitFor([&sandbox] {
        for (const QString &folder : copyFolders(sandbox)) {
            QFile program(sandbox.temp + u'/' + folder + QStringLiteral("/updater.exe"));
            if (program.exists() && !program.open(QIODevice::ReadWrite)) {
                return false;
            }
        }
        return true;
    });
}

TEST(RelocationWindows, SetupReplacesTheUpdaterAndTheApplicationWorksInItsFolder)
{
    UpdaterSandbox sandbox(updaterPath);
    const Installation at = prepare(sandbox);
    const QByteArray newUpdater = newUpdaterBytes();

    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(QDir(at.install + QStringLiteral(".old")).removeRecursively());
        const Result result = startUpdater(sandbox, at, {QStringLiteral("reloc-%1").arg(run), application(at)});
        EXPECT_EQ(result.logFileNames.size(), 1) << result.logFileNames.join(u' ').toStdString();
        const std::vector<LogLine> lines = result.entries();
        EXPECT_EQ(messagesOf(lines), succeeds) << result.out.toStdString();
        EXPECT_TRUE(fieldsOf(lines, inCopy).contains(u" folder=")) << fieldsOf(lines, inCopy).toStdString();
        EXPECT_EQ(test_support::readFile(at.install + QStringLiteral("/updater.exe")), newUpdater);
        EXPECT_TRUE(QFileInfo::exists(at.install + QStringLiteral(".old/app.exe")));

        // The application starts from the new folder, in it, with its arguments.
        const QString app = at.install + QStringLiteral("/app.exe");
        const std::optional<ChildRecord> record = waitForRecord(app);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->arguments, QStringList{QStringLiteral("after update")});
        EXPECT_TRUE(samePath(record->workingDirectory, at.install)) << record->workingDirectory.toStdString();
        QFile::remove(app + QStringLiteral(".record"));

        // The setup ran in the copy's folder, directly in the temporary folder.
        const QString setupFolder =
            QString::fromUtf8(test_support::readFile(at.install + QStringLiteral(".setup-cwd")));
        const QFileInfo copyFolder(setupFolder);
        EXPECT_TRUE(copyFolder.fileName().startsWith(u"corventa-updater-")) << setupFolder.toStdString();
        EXPECT_TRUE(samePath(copyFolder.path(), sandbox.temp)) << setupFolder.toStdString();
        EXPECT_TRUE(QFileInfo::exists(setupFolder + QStringLiteral("/updater.exe")));
        ASSERT_TRUE(copiesEnded(sandbox));
    }
    // Each run removed the copies before it: at most the last one is left.
    EXPECT_EQ(copyFolders(sandbox).size(), 1) << copyFolders(sandbox).join(u' ').toStdString();
}

// Without an application to start again, or with relative paths (read from
// the updater's own folder), the run moves all the same.
TEST(RelocationWindows, UpdateOnlyAndRelativePathsMoveToo)
{
    UpdaterSandbox sandbox(updaterPath);
    const Installation at = prepare(sandbox);
    const QByteArray newUpdater = newUpdaterBytes();

    const Result updateOnly = startUpdater(sandbox, at, {QStringLiteral("only-1"), {}});
    EXPECT_EQ(messagesOf(updateOnly.entries()),
              (std::vector<std::string>{starting, inCopy, status, launching, setupOk, status, updateOk, noRelaunch,
                                        exited}))
        << updateOnly.out.toStdString();
    EXPECT_EQ(test_support::readFile(at.install + QStringLiteral("/updater.exe")), newUpdater);

    ASSERT_TRUE(copiesEnded(sandbox));
    ASSERT_TRUE(QDir(at.install + QStringLiteral(".old")).removeRecursively());
    const Result relative = startUpdater(
        sandbox, at,
        {QStringLiteral("relative-1"), {QStringLiteral("--"), QStringLiteral("app.exe"), QStringLiteral("x")},
         QStringLiteral(R"(..\download\setup.exe)")});
    EXPECT_EQ(messagesOf(relative.entries()), succeeds) << relative.out.toStdString();
    const std::optional<ChildRecord> record = waitForRecord(at.install + QStringLiteral("/app.exe"));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->arguments, QStringList{QStringLiteral("x")});
}

// What the copy prevents: when none can be made (here the temporary folder is
// missing) the updater runs in place and says why, and it holds updater.exe,
// so the setup cannot replace it.
TEST(RelocationWindows, WithoutACopyTheRunStaysInPlaceAndSaysWhy)
{
    UpdaterSandbox sandbox(updaterPath);
    const Installation at = prepare(sandbox);
    const QString missing = native(at.root + QStringLiteral("/missing-temp"));

    const std::vector<LogLine> lines =
        startUpdater(sandbox, at,
                     {QStringLiteral("in-place-1"), application(at), {}, {},
                      {QStringLiteral("TEMP=") + missing, QStringLiteral("TMP=") + missing}})
            .entries();
    EXPECT_EQ(messagesOf(lines), (std::vector<std::string>{starting, inPlace, status, launching, setupExitCode, status,
                                                           updateFailed, exited}));
    EXPECT_TRUE(fieldsOf(lines, inPlace).contains(u" reason=")) << fieldsOf(lines, inPlace).toStdString();
    EXPECT_TRUE(fieldsOf(lines, setupExitCode).endsWith(u" exitCode=11 meaning=failed")) << fieldsOf(lines, setupExitCode).toStdString();
    EXPECT_EQ(test_support::readFile(at.install + QStringLiteral("/updater.exe")), test_support::readFile(updaterPath));
}

// The clean-up removes an old copy of ours, and nothing else: a link named
// like a copy folder stays, and so does everything where it leads, although
// it looks like a copy in every way; a folder with a file of the user's stays,
// and so does a planted one that holds the marker of a real copy beside a
// user's file under the program's name.
TEST(RelocationWindows, CleanupRemovesOnlyOurCopiesAndFollowsNoLink)
{
    UpdaterSandbox sandbox(updaterPath);
    const Installation at = prepare(sandbox);
    const Start plain{QStringLiteral("clean-1"), application(at), at.plainSetup};
    EXPECT_EQ(messagesOf(startUpdater(sandbox, at, plain).entries()), succeedsUnchanged);
    ASSERT_TRUE(copiesEnded(sandbox));
    const QStringList first = copyFolders(sandbox);
    ASSERT_EQ(first.size(), 1);

    // The target holds what a copy holds, the marker copied from the real one.
    const QString target = at.root + QStringLiteral("/precious");
    ASSERT_TRUE(QDir().mkpath(target));
    const QString realCopy = sandbox.temp + u'/' + first.front();
    for (const QString &name : QDir(realCopy).entryList(QDir::Files)) {
        ASSERT_TRUE(QFile::copy(realCopy + u'/' + name, target + u'/' + name)) << name.toStdString();
    }
    const QStringList targetFiles = QDir(target).entryList(QDir::Files);
    const QString link = sandbox.temp + QStringLiteral("/corventa-updater-link");
    ASSERT_TRUE(linkFolder(link, target));
    const QString users = sandbox.temp + QStringLiteral("/corventa-updater-users");
    ASSERT_TRUE(QDir().mkpath(users));
    for (const QString &name : QDir(realCopy).entryList(QDir::Files)) {
        ASSERT_TRUE(QFile::copy(realCopy + u'/' + name, users + u'/' + name));
    }
    ASSERT_TRUE(test_support::writeFile(users + QStringLiteral("/notes.txt"), "the user's"));
    const QString planted = sandbox.temp + QStringLiteral("/corventa-updater-planted");
    ASSERT_TRUE(QDir().mkpath(planted));
    ASSERT_TRUE(QFile::copy(realCopy + QStringLiteral("/corventa-updater-copy.txt"),
                            planted + QStringLiteral("/corventa-updater-copy.txt")));
    ASSERT_TRUE(test_support::writeFile(planted + QStringLiteral("/updater.exe"), "the user's"));

    EXPECT_EQ(messagesOf(startUpdater(sandbox, at, {QStringLiteral("clean-2"), application(at), at.plainSetup}).entries()),
              succeedsUnchanged);
    EXPECT_EQ(test_support::readFile(planted + QStringLiteral("/updater.exe")), "the user's");
    EXPECT_TRUE(QFileInfo::exists(planted + QStringLiteral("/corventa-updater-copy.txt")));
    EXPECT_FALSE(QFileInfo::exists(realCopy));
    EXPECT_EQ(QDir(target).entryList(QDir::Files), targetFiles);
    EXPECT_TRUE(QFileInfo::exists(link + QStringLiteral("/updater.exe")));
    EXPECT_TRUE(QFileInfo::exists(users + QStringLiteral("/notes.txt")));
    EXPECT_TRUE(QFileInfo::exists(users + QStringLiteral("/updater.exe")));
}

// A read-only updater.exe (set by a setup, a deployment tool, read-only
// media) gives no read-only copy: each run removes the copy before it, so
// after three updates only the last copy is left.
TEST(RelocationWindows, ReadOnlyUpdaterLeavesOneCopyAfterThreeUpdates)
{
    UpdaterSandbox sandbox(updaterPath);
    const Installation at = prepare(sandbox);
    const QString installed = at.install + QStringLiteral("/updater.exe");
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ExeOwner
                                              | QFileDevice::ExeUser;
    ASSERT_TRUE(QFile::setPermissions(installed, readOnly));
    ASSERT_FALSE(QFileInfo(installed).permissions().testFlag(QFileDevice::WriteOwner));

    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        const Start start{QStringLiteral("read-only-%1").arg(run), application(at), at.plainSetup};
        EXPECT_EQ(messagesOf(startUpdater(sandbox, at, start).entries()), succeedsUnchanged);
        ASSERT_TRUE(copiesEnded(sandbox));
        const QStringList copies = copyFolders(sandbox);
        ASSERT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
        EXPECT_TRUE(QFileInfo(sandbox.temp + u'/' + copies.front() + QStringLiteral("/updater.exe"))
                        .permissions()
                        .testFlag(QFileDevice::WriteOwner));
        QFile::remove(at.install + QStringLiteral("/app.exe.record"));
    }
    EXPECT_FALSE(QFileInfo(installed).permissions().testFlag(QFileDevice::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(installed, readOnly | QFileDevice::WriteOwner | QFileDevice::WriteUser));
}

// A logs folder that is a link is refused for the updater's log and for the
// setup's: the setup writes its log into the run's copy folder, and the log
// (on the streams, with no log file) says so; nothing lands where the link leads.
TEST(RelocationWindows, RefusedLogsFolderKeepsTheSetupLogInTheCopy)
{
    UpdaterSandbox sandbox(updaterPath);
    const Installation at = prepare(sandbox);
    const QString elsewhere = at.root + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(sandbox.product));
    ASSERT_TRUE(linkFolder(sandbox.logs, elsewhere));

    const Result result = startUpdater(sandbox, at, {QStringLiteral("refused-1"), application(at), at.plainSetup});
    EXPECT_TRUE(result.logFileNames.isEmpty());
    const std::vector<std::string> messages = messagesOf(result.outLines);
    for (const char *message : {noLogsDirectory, setupLogInCopy, setupOk, relaunched, exited}) {
        EXPECT_EQ(std::ranges::count(messages, std::string(message)), 1) << message << '\n' << result.out.toStdString();
    }
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden).isEmpty());
    const QStringList copies = copyFolders(sandbox);
    ASSERT_EQ(copies.size(), 1);
    const QDir copy(sandbox.temp + u'/' + copies.front());
    const QStringList setupLogs = copy.entryList({QStringLiteral("setup-*-refused-1.log")}, QDir::Files);
    ASSERT_EQ(setupLogs.size(), 1) << copy.entryList().join(u' ').toStdString();
    EXPECT_EQ(test_support::readFile(copy.filePath(setupLogs.front())), "test setup ran\r\n");
}

} // namespace

namespace {

// The system's reason for a relaunch that fails, with its error number: the
// framework's own text for a detached start has neither.
TEST(RelocationWindowsRelaunch, FailureGivesTheSystemsReason)
{
    UpdaterSandbox sandbox(updaterPath);
    const Installation at = prepare(sandbox);
    const QString missingApp = at.root + QStringLiteral("/elsewhere-app.exe");

    const std::vector<LogLine> lines =
        startUpdater(sandbox, at, {QStringLiteral("reason-1"), {QStringLiteral("--"), native(missingApp)}, at.plainSetup})
            .entries();
    EXPECT_EQ(messagesOf(lines), (std::vector<std::string>{starting, inCopy, status, launching, setupOk, status, updateOk,
                                                           relaunchFailed, exited}));
    const QString fields = fieldsOf(lines, relaunchFailed);
    EXPECT_TRUE(fields.contains(u" reason=Process failed to start: ")) << fields.toStdString();
    EXPECT_TRUE(fields.endsWith(u" (error 2)")) << fields.toStdString();
}

} // namespace
