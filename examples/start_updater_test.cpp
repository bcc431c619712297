// The integration guide's example run for real: given the setup's digest as
// the update's metadata would name it, it starts the updater on the example
// setup and quits; the updater waits for it, checks the setup's digest, runs
// the setup and starts the example again, which tells the user how the update
// went. A download that does not match the digest starts nothing.

#include "platform/files.h"
#include "platform/update_lock.h"
#include "test_support/data_home.h"
#include "test_support/files.h"
#include "test_support/scoped_data_home.h"
#include "utils/update_record.h"
#include "updater_log.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

using namespace updater_log;

// What the update's metadata would name: the digest of the setup as published.
QString publishedDigest()
{
    return QString::fromLatin1(
        QCryptographicHash::hash(readFile(QStringLiteral(EXAMPLE_SETUP_PATH)), QCryptographicHash::Sha256).toHex());
}

// Runs the example with the given expected digest; its exit code.
int runExample(const QString &dataHome, const QString &expectedDigest)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    setDataHome(environment, dataHome);
    QProcess application;
    application.setProcessEnvironment(environment);
    application.start(QStringLiteral(START_UPDATER_PATH),
                      {QStringLiteral(UPDATER_PATH), QStringLiteral(EXAMPLE_SETUP_PATH), expectedDigest});
    EXPECT_TRUE(application.waitForFinished(60'000));
    EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
    return application.exitCode();
}

TEST(StartUpdaterExample, RefusesADownloadThatDoesNotMatchTheMetadata)
{
    const QTemporaryDir dataHome;
    ASSERT_TRUE(dataHome.isValid());
    QString digest = publishedDigest();
    digest[0] = digest[0] == u'0' ? u'1' : u'0';

    EXPECT_EQ(runExample(dataHome.path(), digest), 1);
    // No updater ran: it would have made its logs folder.
    QThread::msleep(500);
    EXPECT_FALSE(QFileInfo::exists(dataHome.path() + QStringLiteral("/corventa/logs")));
}

// While an update runs, the application starts no second one, which would
// refuse once the application had quit for it.
TEST(StartUpdaterExample, StartsNoUpdaterWhileAnUpdateRuns)
{
    const QTemporaryDir dataHome;
    ASSERT_TRUE(dataHome.isValid());
    utils::UpdateRecord record;
    record.launchId = QStringLiteral("running-1");
    record.pid = QCoreApplication::applicationPid();
    ASSERT_TRUE(QDir().mkpath(dataHome.path() + QStringLiteral("/corventa")));
    QFile file(dataHome.path() + QStringLiteral("/corventa/last-update.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(utils::updateRecordJson(record));
    file.close();
    // An update runs as long as its lock is held.
    const platform::folder_handle folder =
        platform::open_folder((dataHome.path() + QStringLiteral("/corventa")).toStdString())
            .value_or(platform::folder_handle());
    const platform::update_lock lock = platform::acquire_update_lock(folder).value_or(platform::update_lock());
    ASSERT_TRUE(lock.is_open());

    EXPECT_EQ(runExample(dataHome.path(), publishedDigest()), 1);
    QThread::msleep(500);
    EXPECT_FALSE(QFileInfo::exists(dataHome.path() + QStringLiteral("/corventa/logs")));
}

TEST(StartUpdaterExample, HandsTheUpdateOverAndIsStartedAgain)
{
    const QTemporaryDir dataHome;
    ASSERT_TRUE(dataHome.isValid());
    // Either letter case, as metadata may write it.
    ASSERT_EQ(runExample(dataHome.path(), publishedDigest().toUpper()), 0);

    // The updater goes on alone; its log file is complete with its last line.
    const QDir logs(dataHome.path() + QStringLiteral("/corventa/logs"));
    QByteArray log;
    const QDeadlineTimer deadline(120'000);
    while (!log.contains(exited) && !deadline.hasExpired()) {
        QThread::msleep(100);
        const QStringList files = logs.entryList({QStringLiteral("updater-production-*.log")});
        log = files.isEmpty() ? QByteArray() : readFile(logs.filePath(files.first()));
    }
    ASSERT_TRUE(log.contains(exited)) << log.toStdString();

    const std::vector<LogLine> lines = logLines(log, "log file");
    for (const LogLine &line : lines) {
        EXPECT_NE(line.tag, QStringLiteral("ERRO")) << line.message.toStdString() << ' ' << line.fields.toStdString();
    }
    const std::vector<std::string> messages = messagesOf(lines);
    EXPECT_NE(std::find(messages.begin(), messages.end(), setupOk), messages.end());
    const QString relaunch = fieldsOf(lines, relaunched);
    const QString example = QFileInfo(QStringLiteral(START_UPDATER_PATH)).fileName();
    EXPECT_TRUE(relaunch.contains(example + QStringLiteral(" args=[]"))) << relaunch.toStdString();

    const test_support::ScopedDataHome home(dataHome.path());
    const std::optional<utils::UpdateRecord> record = utils::lastUpdateRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->outcome, utils::UpdateOutcome::succeeded);
    EXPECT_EQ(record->relaunch, utils::UpdateRelaunch::updated);
}

// Started again by the updater, the example tells the user how the update
// went, from its environment and the record.
TEST(StartUpdaterExample, TellsTheUserHowTheUpdateWent)
{
    const QTemporaryDir dataHome;
    ASSERT_TRUE(dataHome.isValid());
    const QString logs = dataHome.path() + QStringLiteral("/corventa/logs/");
    utils::UpdateRecord record;
    record.launchId = QStringLiteral("run-1");
    record.outcome = utils::UpdateOutcome::notStarted;
    record.updaterLog = QStringLiteral("updater-production-20260506-1015-run-1.log");
    ASSERT_TRUE(QDir().mkpath(logs));
    QFile file(dataHome.path() + QStringLiteral("/corventa/last-update.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(utils::updateRecordJson(record));
    file.close();

    const std::vector<std::pair<QStringList, QString>> cases{
        {{"CORVENTA_UPDATE_OUTCOME=succeeded", "CORVENTA_UPDATE_LAUNCHID=run-1"},
         // Its own version, not the library's.
         QStringLiteral("updated to " START_UPDATER_VERSION)},
        {{"CORVENTA_UPDATE_OUTCOME=unchanged", "CORVENTA_UPDATE_LAUNCHID=run-1", "CORVENTA_UPDATE_REASON=digest-mismatch"},
         QStringLiteral("the update failed (digest-mismatch), the installed version is unchanged; details in ")
             + QDir::cleanPath(logs) + QStringLiteral("/updater-production-20260506-1015-run-1.log")},
        // The record of another update tells nothing of this one.
        {{"CORVENTA_UPDATE_OUTCOME=unchanged", "CORVENTA_UPDATE_LAUNCHID=run-2", "CORVENTA_UPDATE_REASON=no-setup"},
         QStringLiteral("the update failed (no-setup), the installed version is unchanged; details in the updater's log")},
    };
    for (const auto &[variables, message] : cases) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        setDataHome(environment, dataHome.path());
        for (const QString &variable : variables) {
            environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        }
        QProcess application;
        application.setProcessEnvironment(environment);
        application.start(QStringLiteral(START_UPDATER_PATH), QStringList());
        ASSERT_TRUE(application.waitForFinished(60'000));
        EXPECT_EQ(application.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(application.readAllStandardOutput()).trimmed(), message);
    }
}

} // namespace
