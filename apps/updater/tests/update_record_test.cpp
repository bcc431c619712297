// The outcome that the real updater leaves for the application: the record
// "last-update.json" in the product's data folder, read back with the base
// library's reader, and the environment of the application it starts again.
// Every outcome, a second updater beside a running one, and an updater killed
// during the setup.

#include "child_record.h"
#include "updater_run.h"

#include "test_support/scoped_data_home.h"
#include "utils/build_identity.h"
#include "utils/update_record.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#endif

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace updater_test;
using utils::UpdateOutcome;
using utils::UpdateReason;
using utils::UpdateRelaunch;

const QString updaterPath = QStringLiteral(UPDATER_PATH);
const QString childPath = QStringLiteral(UPDATER_TEST_CHILD);

void kill(qint64 pid)
{
#if defined(_WIN32)
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 9);
    CloseHandle(process);
#else
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
#endif
}

class UpdateRecord : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sandbox.valid()); }

    QString recordPath() const { return sandbox.product + QStringLiteral("/last-update.json"); }

    // The record as the application reads it.
    std::optional<utils::UpdateRecord> lastUpdate() const
    {
        const test_support::ScopedDataHome home(sandbox.dataHome);
        return utils::lastUpdateRecord();
    }

    // Forgets what the test programs wrote down in an earlier run.
    void forgetChildren() const
    {
        QFile::remove(sandbox.setup + QStringLiteral(".record"));
        QFile::remove(sandbox.app + QStringLiteral(".record"));
    }

    std::unique_ptr<RunningUpdater> startHeld(const QString &launchId)
    {
        return sandbox.start({
            .arguments = {"--setup=" + sandbox.setup, "--launchid=" + launchId, "--", sandbox.app},
            // The setup runs until the test lets it end.
            .environment = {"UPDATER_TEST_CHILD_setup=wait:" + QDir::toNativeSeparators(release())},
            .launchId = launchId,
        });
    }

    QString release() const { return sandbox.dir + QStringLiteral("/release"); }

    UpdaterSandbox sandbox{updaterPath, {.child = childPath}};
};

TEST_F(UpdateRecord, ASuccessfulUpdateIsRecordedAndToldToTheApplication)
{
    // Left from an earlier relaunch of the application that now starts the
    // updater: no word on this update, for the setup or for the application.
    const Result run = sandbox.run({
        .arguments = {"--setup=" + sandbox.setup, "--launchid=rec-1", "--", sandbox.app, "a b", ""},
        .environment = {"CORVENTA_UPDATE_OUTCOME=unchanged", "CORVENTA_UPDATE_LAUNCHID=old"},
        .launchId = QStringLiteral("rec-1"),
    });
    ASSERT_TRUE(run.ended);
    ASSERT_TRUE(waitFor([&] { return readRecord(sandbox.app).has_value(); }));

    const std::optional<ChildRecord> setup = readRecord(sandbox.setup);
    ASSERT_TRUE(setup.has_value());
    EXPECT_EQ(setup->updateOutcome, QString());
    EXPECT_EQ(setup->updateLaunchId, QString());
    const std::optional<ChildRecord> app = readRecord(sandbox.app);
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->arguments, (QStringList{"a b", ""}));
    EXPECT_EQ(app->updateOutcome, QStringLiteral("succeeded"));
    EXPECT_EQ(app->updateLaunchId, QStringLiteral("rec-1"));
    EXPECT_EQ(app->updateReason, QStringLiteral("none"));

    const std::optional<utils::UpdateRecord> record = lastUpdate();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->outcome, UpdateOutcome::succeeded);
    EXPECT_EQ(record->relaunch, UpdateRelaunch::updated);
    EXPECT_EQ(record->setupExitCode, 0);
    EXPECT_EQ(record->reason, utils::UpdateReason::none);
    EXPECT_EQ(record->detail, QString());
    EXPECT_EQ(record->setupExitMeaning, QString());
    EXPECT_EQ(record->setupAttempts, 1);
    EXPECT_FALSE(record->restartRequired);
    EXPECT_EQ(record->launchId, QStringLiteral("rec-1"));
    EXPECT_EQ(record->updaterVersion, utils::version());
    EXPECT_GT(record->pid, 0);
    EXPECT_TRUE(record->started.isValid());
    EXPECT_LE(record->started, record->ended);
    EXPECT_EQ(record->updaterLog, run.logFileName);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^setup-\d{8}-\d{4}-rec-1\.log$)")).match(record->setupLog).hasMatch())
        << record->setupLog.toStdString();

    // As written: UTC with "Z", nothing of the command line, the user's alone.
    const QByteArray text = readFile(recordPath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"("started": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")"))
                    .match(QString::fromUtf8(text))
                    .hasMatch())
        << text.toStdString();
    EXPECT_FALSE(text.contains("a b") || text.contains(QFileInfo(sandbox.setup).path().toUtf8())) << text.toStdString();
#if !defined(_WIN32)
    constexpr auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                            | QFileDevice::WriteOther;
    EXPECT_EQ(QFile::permissions(recordPath()) & others, QFileDevice::Permissions());
#endif
    // No temporary file stays behind.
    EXPECT_EQ(QDir(sandbox.product).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("last-update")),
              QStringList{QStringLiteral("last-update.json")});
}

struct FailureCase {
    // Also the run's launch id.
    const char *name;
    // The updater's options before "--"; "<setup>" stands for the placed setup.
    QStringList options;
    QStringList environment;
    UpdateOutcome outcome;
    UpdateRelaunch relaunch;
    std::optional<int> setupExitCode;
    bool setupLog;
    UpdateReason reason;
    // How the detail begins.
    QString detail;
    QString setupExitMeaning = {};
};

TEST_F(UpdateRecord, EveryOutcomeIsRecordedWithItsReason)
{
    const QString missing = sandbox.dir + QStringLiteral("/missing");
    const QString nsis = QStringLiteral("--installer=nsis");
    const std::vector<FailureCase> cases{
        {"exit-3", {"--setup=<setup>"}, {"UPDATER_TEST_CHILD_setup=exit:3"}, UpdateOutcome::failed,
         UpdateRelaunch::none, 3, true, UpdateReason::setupFailed, "fatal error before the installation started",
         "failed"},
        {"exit-3-relaunch-unchanged", {"--setup=<setup>", "--relaunch-unchanged"},
         {"UPDATER_TEST_CHILD_setup=exit:3"}, UpdateOutcome::failed, UpdateRelaunch::none, 3, true,
         UpdateReason::setupFailed, "fatal error before the installation started", "failed"},
        {"inno-8", {"--setup=<setup>"}, {"UPDATER_TEST_CHILD_setup=exit:8"}, UpdateOutcome::failed,
         UpdateRelaunch::none, 8, true, UpdateReason::setupFailed, "setup cannot proceed until the system restarts",
         "restart-needed"},
        {"nsis-1", {"--setup=<setup>", nsis}, {"UPDATER_TEST_CHILD_setup=exit:1"}, UpdateOutcome::failed,
         UpdateRelaunch::none, 1, false, UpdateReason::setupFailed, "installation aborted by the user", "cancelled"},
        {"nsis-9", {"--setup=<setup>", nsis}, {"UPDATER_TEST_CHILD_setup=exit:9"}, UpdateOutcome::failed,
         UpdateRelaunch::none, 9, false, UpdateReason::setupFailed, "no documented meaning", "failed"},
        {"crash", {"--setup=<setup>"}, {"UPDATER_TEST_CHILD_setup=crash"}, UpdateOutcome::failed,
         UpdateRelaunch::none, std::nullopt, true, UpdateReason::setupCrashed, QString::fromLatin1(crashReason)},
        {"cannot-start", {"--setup=" + missing}, {}, UpdateOutcome::notStarted, UpdateRelaunch::none,
         std::nullopt, false, UpdateReason::setupNotStarted, QString::fromLatin1(missingSetupReason)},
        {"cannot-start-relaunch-unchanged", {"--setup=" + missing, "--relaunch-unchanged"}, {},
         UpdateOutcome::notStarted, UpdateRelaunch::unchanged, std::nullopt, false, UpdateReason::setupNotStarted,
         QString::fromLatin1(missingSetupReason)},
        {"digest-mismatch", {"--setup=<setup>", "--sha256=" + QString(64, u'0'), "--relaunch-unchanged"}, {},
         UpdateOutcome::notStarted, UpdateRelaunch::unchanged, std::nullopt, false, UpdateReason::digestMismatch,
         "found "},
        {"no-setup", {}, {}, UpdateOutcome::notStarted, UpdateRelaunch::none, std::nullopt, false,
         UpdateReason::noSetup, "no setup program filename was given"},
        // Nothing was installed: the application comes back.
        {"no-setup-relaunch-unchanged", {"--relaunch-unchanged"}, {}, UpdateOutcome::notStarted,
         UpdateRelaunch::unchanged, std::nullopt, false, UpdateReason::noSetup, "no setup program filename was given"},
        {"empty-setup-relaunch-unchanged", {"--setup=", "--relaunch-unchanged"}, {}, UpdateOutcome::notStarted,
         UpdateRelaunch::unchanged, std::nullopt, false, UpdateReason::noSetup, "no setup program filename was given"},
        {"unknown-option-relaunch-unchanged", {"--setup=<setup>", "--sha265=00", "--relaunch-unchanged"}, {},
         UpdateOutcome::notStarted, UpdateRelaunch::unchanged, std::nullopt, false, UpdateReason::unknownOption,
         "--sha265=00"},
        {"unknown-installer", {"--setup=<setup>", "--installer=wix --token=s3cr3t", "--relaunch-unchanged"}, {},
         UpdateOutcome::notStarted, UpdateRelaunch::unchanged, std::nullopt, false, UpdateReason::unknownInstaller,
         "wix --token=..."},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        forgetChildren();
        QStringList arguments = c.options;
        arguments.replaceInStrings(QStringLiteral("<setup>"), sandbox.setup);
        const QString id = QString::fromLatin1(c.name);
        const Result run = sandbox.run({.arguments = arguments + QStringList{"--launchid=" + id, "--", sandbox.app},
                                        .environment = c.environment,
                                        .launchId = id});
        ASSERT_TRUE(run.ended);

        const std::optional<utils::UpdateRecord> record = lastUpdate();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->outcome, c.outcome);
        EXPECT_EQ(record->relaunch, c.relaunch);
        EXPECT_EQ(record->setupExitCode, c.setupExitCode);
        EXPECT_EQ(record->reason, c.reason) << utils::updateReasonText(record->reason).toStdString();
        EXPECT_TRUE(record->detail.startsWith(c.detail)) << record->detail.toStdString();
        EXPECT_EQ(record->setupExitMeaning, c.setupExitMeaning);
        // A setup that could not start was never started.
        EXPECT_EQ(record->setupAttempts, c.outcome == UpdateOutcome::failed ? 1 : 0);
        EXPECT_EQ(!record->setupLog.isEmpty(), c.setupLog) << record->setupLog.toStdString();
        EXPECT_TRUE(record->ended.isValid());
        EXPECT_EQ(record->updaterLog, run.logFileName);

        if (c.relaunch == UpdateRelaunch::unchanged) {
            ASSERT_TRUE(waitFor([&] { return readRecord(sandbox.app).has_value(); }));
            EXPECT_EQ(readRecord(sandbox.app)->updateOutcome, QStringLiteral("unchanged"));
            EXPECT_EQ(readRecord(sandbox.app)->updateLaunchId, record->launchId);
            EXPECT_EQ(readRecord(sandbox.app)->updateReason, utils::updateReasonText(c.reason));
        } else {
            EXPECT_FALSE(readRecord(sandbox.app).has_value());
        }
    }
}

// Windows Installer's 1618, another installation in progress: on Windows the
// real updater starts the setup again after its first wait of five seconds.
TEST_F(UpdateRecord, ASetupThatMetAnotherInstallationIsStartedAgain)
{
    const QString counter = QDir::toNativeSeparators(sandbox.dir + QStringLiteral("/runs"));
    const Result run = sandbox.run({
        .arguments = {"--setup=" + sandbox.setup, "--launchid=again", "--", sandbox.app},
        .environment = {"UPDATER_TEST_CHILD_setup=codes:" + counter + ":1618,0"},
        .launchId = QStringLiteral("again"),
    });
    ASSERT_TRUE(run.ended);
    const std::optional<utils::UpdateRecord> record = lastUpdate();
    ASSERT_TRUE(record.has_value());
#if defined(_WIN32)
    EXPECT_EQ(fieldsOf(run.entries(), "setup retried").section(u' ', 2),
              QStringLiteral("exitCode=1618 attempt=2 delay=5000"));
    EXPECT_EQ(readFile(counter), "2");
    EXPECT_EQ(record->outcome, UpdateOutcome::succeeded);
    EXPECT_EQ(record->setupAttempts, 2);
    EXPECT_EQ(record->setupExitCode, 0);
    ASSERT_TRUE(waitFor([&] { return readRecord(sandbox.app).has_value(); }));
#else
    // Only Windows Installer runs one installation at a time.
    EXPECT_EQ(readFile(counter), "1");
    EXPECT_EQ(record->outcome, UpdateOutcome::failed);
    EXPECT_EQ(record->setupAttempts, 1);
#endif
}

TEST_F(UpdateRecord, HelpAndVersionLeaveNoRecord)
{
    for (const char *option : {"--help", "-h", "--version"}) {
        const Result run = sandbox.run({.arguments = {QString::fromLatin1(option)}});
        ASSERT_TRUE(run.ended);
        EXPECT_FALSE(QFileInfo::exists(recordPath())) << option;
    }
}

TEST_F(UpdateRecord, AFailedRelaunchIsRecorded)
{
    const Result run = sandbox.run({.arguments = {"--setup=" + sandbox.setup, "--", sandbox.dir + "/no-such-app"}});
    ASSERT_TRUE(run.ended);
    const std::optional<utils::UpdateRecord> record = lastUpdate();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->outcome, UpdateOutcome::succeeded);
    EXPECT_EQ(record->relaunch, UpdateRelaunch::failed);
}

// The record says "running" while the update runs, whole at every read; a
// second updater that stands back leaves it alone.
TEST_F(UpdateRecord, ASecondUpdaterLeavesTheRunningOnesRecord)
{
    const std::unique_ptr<RunningUpdater> first = startHeld(QStringLiteral("first"));
    // Its setup runs: the record has been written by then.
    ASSERT_TRUE(waitFor([&] { return readRecord(sandbox.setup).has_value(); }));
    const QByteArray running = readFile(recordPath());
    std::optional<utils::UpdateRecord> record = lastUpdate();
    ASSERT_TRUE(record.has_value()) << running.toStdString();
    EXPECT_EQ(record->outcome, UpdateOutcome::running);
    EXPECT_EQ(record->pid, first->pid());
    EXPECT_EQ(record->launchId, QStringLiteral("first"));
    EXPECT_FALSE(record->ended.isValid());
    EXPECT_FALSE(record->relaunch.has_value());

    const Result second = sandbox.run({.arguments = {"--setup=" + sandbox.setup, "--launchid=second", "--"},
                                       .launchId = QStringLiteral("second")});
    ASSERT_TRUE(second.ended);
    EXPECT_EQ(readFile(recordPath()), running);

    QFile(release()).open(QIODevice::WriteOnly);
    // Read while the first one ends and writes again: never a part of it.
    while (first->running()) {
        EXPECT_TRUE(lastUpdate().has_value());
        QThread::msleep(2);
    }
    const Result ended = first->finish();
    ASSERT_TRUE(ended.ended);
    record = lastUpdate();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->outcome, UpdateOutcome::succeeded);
    EXPECT_EQ(record->launchId, QStringLiteral("first"));
}

TEST_F(UpdateRecord, AnUpdaterKilledDuringTheSetupReadsAsInterrupted)
{
    const std::unique_ptr<RunningUpdater> updater = startHeld(QStringLiteral("killed"));
    ASSERT_TRUE(waitFor([&] { return readRecord(sandbox.setup).has_value(); }));
    const qint64 pid = updater->pid();
    kill(pid);
    const Result result = updater->finish();
    QFile(release()).open(QIODevice::WriteOnly);

    const std::optional<utils::UpdateRecord> record = lastUpdate();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->outcome, UpdateOutcome::interrupted);
    EXPECT_EQ(record->pid, pid);
    EXPECT_EQ(record->launchId, QStringLiteral("killed"));
    // The file itself still says what the updater last wrote.
    EXPECT_TRUE(readFile(recordPath()).contains("\"outcome\": \"running\""));
}

#if !defined(_WIN32)
// A link put in the record's place is replaced, and what it leads to stays.
TEST_F(UpdateRecord, ALinkAtTheRecordIsNotFollowed)
{
    const QString target = sandbox.dir + QStringLiteral("/elsewhere.json");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    ASSERT_TRUE(QDir().mkpath(sandbox.product));
    ASSERT_TRUE(QFile::link(target, recordPath()));
    // The reader refuses the link too.
    EXPECT_FALSE(lastUpdate().has_value());

    const Result run = sandbox.run({.arguments = {"--"}});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(readFile(target), "kept");
    EXPECT_FALSE(QFileInfo(recordPath()).isSymLink());
    const std::optional<utils::UpdateRecord> record = lastUpdate();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->outcome, UpdateOutcome::notStarted);
}
#endif

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
