// The real updater.exe under Wine, started from the folder of the application
// it updates, with a setup (replacing_setup) that overwrites updater.exe and
// renames the installation folder: the run goes on from a copy in a temporary
// folder of its own, so the setup succeeds, and the run keeps one log file
// under its launch id. A later run removes the copy's folder.

#include "host_path.h"
#include "test_support/child_record.h"
#include "test_support/data_home.h"
#include "test_support/files.h"
#include "test_support/updater_log.h"
#include "test_support/win32.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace updater_log;
using namespace test_support::win32;

const QString updaterPath = windowsPath(UPDATER_PATH);
const QString childPath = windowsPath(WINDOWS_TEST_CHILD);
const QString replacingSetupPath = windowsPath(REPLACING_SETUP);

std::wstring wideNative(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

struct Installation {
    QString root;
    QString dataHome;
    QString install;
    QString setup;
    QString newUpdater;
};

std::wstring environmentBlock(const Installation &at)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    test_support::setDataHome(environment, at.dataHome);
    environment.insert(QStringLiteral("REPLACING_SETUP_INSTALL"), QDir::toNativeSeparators(at.install));
    environment.insert(QStringLiteral("REPLACING_SETUP_UPDATER"), QDir::toNativeSeparators(at.newUpdater));
    std::wstring block;
    for (const QString &variable : environment.toStringList()) {
        block += variable.toStdWString();
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// The log file of the launch id once its run has ended.
std::vector<LogLine> waitForLog(const Installation &at, const QString &launchId)
{
    const QString logs = at.dataHome + QStringLiteral("/corventa/logs");
    std::vector<LogLine> lines;
    waitFor([&] {
        const QStringList files = QDir(logs).entryList({QStringLiteral("updater-*-") + launchId + ".log"}, QDir::Files);
        if (files.size() != 1) {
            return false;
        }
        QByteArray text = test_support::readFile(logs + u'/' + files.front());
        lines = parseLines(text.replace("\r\n", "\n"), "log file");
        std::erase_if(lines, [](const LogLine &line) { return line.fields.startsWith(u"func=flog::file_hook::"); });
        return !lines.empty() && lines.back().message == QString::fromLatin1(exited);
    });
    return lines;
}

// Starts install/updater.exe for the application app (install/app.exe when
// empty) and the setup (at.setup when empty), and returns the exit code of
// that first process.
std::optional<DWORD> startUpdater(const Installation &at, const QString &launchId, QString app = {},
                                  QString setup = {})
{
    if (app.isEmpty()) {
        app = at.install + QStringLiteral("/app.exe");
    }
    if (setup.isEmpty()) {
        setup = at.setup;
    }
    const QString updater = at.install + QStringLiteral("/updater.exe");
    const std::vector<std::wstring> line{wideNative(updater),
                                         wideNative(QStringLiteral("--setup=") + setup),
                                         (QStringLiteral("--launchid=") + launchId).toStdWString(),
                                         L"--",
                                         wideNative(app),
                                         L"after update"};
    const unique_handle input = inheritableFile(L"NUL", false);
    const unique_handle output = inheritableFile(wideNative(at.root + "/out-" + launchId + ".txt"), true);
    const Process process = startProcess({.program = wideNative(updater),
                                          .arguments = line,
                                          .flags = CREATE_UNICODE_ENVIRONMENT,
                                          .handles = StandardHandles{input.get(), output.get(), output.get()},
                                          .inheritHandles = true,
                                          .environment = environmentBlock(at)});
    if (!process.started()) {
        ADD_FAILURE() << "cannot start the updater: error " << process.startError;
        return std::nullopt;
    }
    return waitForExit(process.process.get());
}

QByteArray newUpdaterBytes()
{
    return test_support::readFile(updaterPath) + QByteArray("new updater");
}

const std::vector<std::string> succeeds = {starting, status, launching, setupOk, status, updateOk, relaunched, exited};

Installation prepare(const QTemporaryDir &dir)
{
    Installation at;
    at.root = dir.path();
    at.dataHome = at.root + QStringLiteral("/data");
    at.install = at.root + QStringLiteral("/corventa ü");
    at.setup = at.root + QStringLiteral("/download/setup.exe");
    at.newUpdater = at.root + QStringLiteral("/new-updater.exe");
    EXPECT_TRUE(QDir().mkpath(at.install));
    EXPECT_TRUE(QDir().mkpath(at.dataHome));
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
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Installation at = prepare(dir);
    const QByteArray newUpdater = newUpdaterBytes();

    // The first process only starts the copy and ends at once, with 0.
    EXPECT_EQ(startUpdater(at, QStringLiteral("reloc-1")), std::optional<DWORD>(0));
    const std::vector<LogLine> lines = waitForLog(at, QStringLiteral("reloc-1"));
    EXPECT_EQ(messagesOf(lines), succeeds) << test_support::readFile(at.root + "/out-reloc-1.txt").toStdString();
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
    EXPECT_EQ(startUpdater(at, QStringLiteral("reloc-2")), std::optional<DWORD>(0));
    EXPECT_EQ(messagesOf(waitForLog(at, QStringLiteral("reloc-2"))), succeeds);
    EXPECT_FALSE(QFileInfo::exists(setupFolder));
}

} // namespace

namespace {

// What the copy prevents: an updater that runs in the installation (here
// because the application it starts lies elsewhere) holds updater.exe, so the
// setup cannot replace it.
TEST(WindowsRelocation, UpdaterInPlaceBlocksTheSetup)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Installation at = prepare(dir);
    const QString elsewhere = at.root + QStringLiteral("/elsewhere/app.exe");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(elsewhere).path()));
    ASSERT_TRUE(QFile::copy(childPath, elsewhere));

    EXPECT_EQ(startUpdater(at, QStringLiteral("in-place-1"), elsewhere), std::optional<DWORD>(0));
    const std::vector<LogLine> lines = waitForLog(at, QStringLiteral("in-place-1"));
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
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Installation at = prepare(dir);
    const QString plainSetup = at.root + QStringLiteral("/download/plain-setup.exe");
    ASSERT_TRUE(QFile::copy(childPath, plainSetup));
    const QString missingApp = at.root + QStringLiteral("/elsewhere-app.exe");

    EXPECT_EQ(startUpdater(at, QStringLiteral("reason-1"), missingApp, plainSetup), std::optional<DWORD>(0));
    const std::vector<LogLine> lines = waitForLog(at, QStringLiteral("reason-1"));
    EXPECT_EQ(messagesOf(lines),
              (std::vector<std::string>{starting, status, launching, setupOk, status, updateOk, relaunchFailed, exited}));
    const QString fields = fieldsOf(lines, relaunchFailed);
    EXPECT_TRUE(fields.contains(u" reason=Process failed to start: ")) << fields.toStdString();
    EXPECT_TRUE(fields.endsWith(u" (error 2)")) << fields.toStdString();
}

} // namespace
