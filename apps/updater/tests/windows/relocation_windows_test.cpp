// The real updater.exe under Wine, started from the folder of the application
// it updates, with a setup (replacing_setup) that overwrites updater.exe and
// renames the installation folder: the run goes on from a copy in a temporary
// folder of its own, so the setup succeeds, and the run keeps one log file
// under its launch id. A later run removes the copy's folder.

#include "child_record.h"
#include "host_path.h"
#include "updater_run.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>
#include <vector>

namespace {

using namespace updater_test;

const QString updaterPath = windowsPath(UPDATER_PATH);
const QString childPath = windowsPath(WINDOWS_TEST_CHILD);
const QString replacingSetupPath = windowsPath(REPLACING_SETUP);

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

struct Installation {
    QString root;
    QString dataHome;
    QString install;
    QString setup;
    QString newUpdater;
};

// Runs install/updater.exe for the application app (install/app.exe when
// empty) and the setup (at.setup when empty). The first process only starts
// the copy and ends; the result holds its exit code and, once the copy has
// ended, the log file of the launch id.
Result startUpdater(UpdaterSandbox &sandbox, const Installation &at, const QString &launchId, QString app = {},
                    QString setup = {})
{
    if (app.isEmpty()) {
        app = at.install + QStringLiteral("/app.exe");
    }
    if (setup.isEmpty()) {
        setup = at.setup;
    }
    const Result result = sandbox.run({
        .arguments = {QStringLiteral("--setup=") + native(setup), QStringLiteral("--launchid=") + launchId,
                      QStringLiteral("--"), native(app), QStringLiteral("after update")},
        .environment = {QStringLiteral("REPLACING_SETUP_INSTALL=") + native(at.install),
                        QStringLiteral("REPLACING_SETUP_UPDATER=") + native(at.newUpdater)},
        .streams = Streams::merged,
        .program = native(at.install + QStringLiteral("/updater.exe")),
        .launchId = launchId,
        .awaitLogEnd = true,
    });
    EXPECT_TRUE(result.ended) << "the updater did not end";
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString();
    EXPECT_EQ(result.logFileNames.size(), 1) << result.logFileNames.join(u' ').toStdString();
    return result;
}

QByteArray newUpdaterBytes()
{
    return test_support::readFile(updaterPath) + QByteArray("new updater");
}

const std::vector<std::string> succeeds = {starting, status, launching, setupOk, status, updateOk, relaunched, exited};

Installation prepare(const UpdaterSandbox &sandbox)
{
    Installation at;
    at.root = sandbox.dir;
    at.dataHome = sandbox.dataHome;
    at.install = at.root + QStringLiteral("/corventa ü");
    at.setup = at.root + QStringLiteral("/download/setup.exe");
    at.newUpdater = at.root + QStringLiteral("/new-updater.exe");
    EXPECT_TRUE(sandbox.valid());
    EXPECT_TRUE(QDir().mkpath(at.install));
    EXPECT_TRUE(QDir().mkpath(QFileInfo(at.setup).path()));
    EXPECT_TRUE(QFile::copy(updaterPath, at.install + QStringLiteral("/updater.exe")));
    EXPECT_TRUE(QFile::copy(childPath, at.install + QStringLiteral("/app.exe")));
    EXPECT_TRUE(QFile::copy(replacingSetupPath, at.setup));
    // A program still, and told apart from the old one by its tail.
    EXPECT_TRUE(test_support::writeFile(at.newUpdater, newUpdaterBytes()));
    return at;
}

TEST(WindowsRelocation, SetupReplacesTheUpdaterAndRenamesItsFolder)
{
    UpdaterSandbox sandbox(updaterPath);
    const Installation at = prepare(sandbox);
    const QByteArray newUpdater = newUpdaterBytes();

    // The first process only starts the copy and ends at once, with 0.
    const Result first = startUpdater(sandbox, at, QStringLiteral("reloc-1"));
    EXPECT_EQ(messagesOf(first.entries()), succeeds) << first.out.toStdString();
    EXPECT_EQ(test_support::readFile(at.install + QStringLiteral("/updater.exe")), newUpdater);
    EXPECT_TRUE(QFileInfo::exists(at.install + QStringLiteral(".old/app.exe")));

    // The application starts from the new folder with its arguments.
    const std::optional<ChildRecord> app = waitForRecord(at.install + QStringLiteral("/app.exe"));
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->arguments, QStringList{QStringLiteral("after update")});

    // The setup ran in the copy's folder, directly in the temporary folder.
    const QString setupFolder = QString::fromUtf8(test_support::readFile(at.install + QStringLiteral(".setup-cwd")));
    const QFileInfo copyFolder(setupFolder);
    EXPECT_TRUE(copyFolder.fileName().startsWith(u"corventa-updater-")) << setupFolder.toStdString();
    EXPECT_EQ(QFileInfo(copyFolder.path()).canonicalFilePath(), QFileInfo(QDir::tempPath()).canonicalFilePath());
    EXPECT_TRUE(QFileInfo::exists(setupFolder + QStringLiteral("/updater.exe")));

    // A later run, by the new updater.exe, removes the old copy: made to look
    // old, as a copy that is being made right now is left alone.
    ASSERT_TRUE(waitFor([&] { return test_support::setModified(setupFolder, QDateTime::currentDateTimeUtc().addSecs(-3600)); }));
    ASSERT_TRUE(QDir(at.install + QStringLiteral(".old")).removeRecursively());
    EXPECT_EQ(messagesOf(startUpdater(sandbox, at, QStringLiteral("reloc-2")).entries()), succeeds);
    EXPECT_FALSE(QFileInfo::exists(setupFolder));
}

} // namespace

namespace {

// What the copy prevents: an updater that runs in the installation (here
// because the application it starts lies elsewhere) holds updater.exe, so the
// setup cannot replace it.
TEST(WindowsRelocation, UpdaterInPlaceBlocksTheSetup)
{
    UpdaterSandbox sandbox(updaterPath);
    const Installation at = prepare(sandbox);
    const QString elsewhere = at.root + QStringLiteral("/elsewhere/app.exe");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(elsewhere).path()));
    ASSERT_TRUE(QFile::copy(childPath, elsewhere));

    const std::vector<LogLine> lines = startUpdater(sandbox, at, QStringLiteral("in-place-1"), elsewhere).entries();
    EXPECT_EQ(messagesOf(lines), (std::vector<std::string>{starting, status, launching, setupExitCode, status,
                                                           updateFailed, exited}));
    EXPECT_TRUE(fieldsOf(lines, setupExitCode).endsWith(u" exitCode=11")) << fieldsOf(lines, setupExitCode).toStdString();
    EXPECT_EQ(test_support::readFile(at.install + QStringLiteral("/updater.exe")), test_support::readFile(updaterPath));
}

} // namespace

namespace {

// The system's reason for a relaunch that fails, with its error number: the
// framework's own text for a detached start has neither.
TEST(WindowsRelaunch, FailureGivesTheSystemsReason)
{
    UpdaterSandbox sandbox(updaterPath);
    const Installation at = prepare(sandbox);
    const QString plainSetup = at.root + QStringLiteral("/download/plain-setup.exe");
    ASSERT_TRUE(QFile::copy(childPath, plainSetup));
    const QString missingApp = at.root + QStringLiteral("/elsewhere-app.exe");

    const std::vector<LogLine> lines =
        startUpdater(sandbox, at, QStringLiteral("reason-1"), missingApp, plainSetup).entries();
    EXPECT_EQ(messagesOf(lines),
              (std::vector<std::string>{starting, status, launching, setupOk, status, updateOk, relaunchFailed, exited}));
    const QString fields = fieldsOf(lines, relaunchFailed);
    EXPECT_TRUE(fields.contains(u" reason=Process failed to start: ")) << fields.toStdString();
    EXPECT_TRUE(fields.endsWith(u" (error 2)")) << fields.toStdString();
}

} // namespace
