// The outcome that the real updater leaves for the application: the record
// "last-update.json" in the product's data folder, read back with the base
// library's reader, and the environment of the application it starts again.
// Every outcome, a second updater beside a running one, an updater killed
// during the setup (its ids reused later, too), the longest launch id and a
// disk that fills during the setup.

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
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <functional>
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

// Ends the process without giving it a chance to write anything more. An ASSERT here leaves only
// this function, so the calling test goes on after a failure.
void kill(qint64 pid)
{
#if defined(_WIN32)
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 9);
    CloseHandle(process);
#else
    // The leading "::" is needed, since the plain name would find this function instead of the
    // system call.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
#endif
}

class UpdateRecord : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running on an unusable sandbox.
    void SetUp() override { ASSERT_TRUE(sandbox.valid()); }

    QString recordPath() const { return sandbox.product + QStringLiteral("/last-update.json"); }

    // The record as the application reads it.
    std::optional<utils::UpdateRecord> lastUpdate() const
    {
        // Has to live until the reader returns: it is what points the reader at the sandbox's data
        // home. The result is built before this local goes away.
        const test_support::ScopedDataHome home(sandbox.dataHome);
        return utils::lastUpdateRecord();
    }

    // Forgets what the test programs wrote down in an earlier run.
    void forgetChildren() const
    {
        // A file that does not exist just makes remove() return false, which is fine on the first
        // pass.
        QFile::remove(sandbox.setup + QStringLiteral(".record"));
        QFile::remove(sandbox.app + QStringLiteral(".record"));
    }

    // Starts an updater that stays in its setup phase until a file appears at release(). The child
    // polls for it every 20 ms, at most 6000 times, so a test that forgets the file holds the
    // setup for two minutes. The caller owns the running updater.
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

// The setup goes on when its updater is killed (a logout, the out-of-memory
// killer, a task manager): until it ends, the update reads as running and
// the next updater stands back; then it reads as interrupted, and the next
// one runs.
TEST_F(UpdateRecord, AnUpdaterKilledDuringItsSetupHoldsTheNextOneBackUntilTheSetupEnds)
{
    const std::unique_ptr<RunningUpdater> updater = startHeld(QStringLiteral("killed"));
    ASSERT_TRUE(waitFor([&] { return readRecord(sandbox.setup).has_value(); }));
    ASSERT_TRUE(waitFor([&] { return lastUpdate().has_value() && lastUpdate()->setupPid > 0; }));
    const qint64 pid = updater->pid();
    kill(pid);
    updater->finish();
    forgetChildren();

    std::optional<utils::UpdateRecord> record = lastUpdate();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->outcome, UpdateOutcome::running);
    EXPECT_EQ(record->pid, pid);
    const QByteArray running = readFile(recordPath());

    const Result second = sandbox.run({.arguments = {"--setup=" + sandbox.setup, "--launchid=second", "--", sandbox.app},
                                       .launchId = QStringLiteral("second")});
    ASSERT_TRUE(second.ended);
    EXPECT_EQ(messagesOf(second.entries()),
              (std::vector<std::string>{starting, "another update is running", exited}));
    EXPECT_FALSE(readRecord(sandbox.setup).has_value()) << "a second setup ran";
    EXPECT_EQ(readFile(recordPath()), running);

    QFile(release()).open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitFor([&] { return lastUpdate()->outcome == UpdateOutcome::interrupted; }));
    record = lastUpdate();
    EXPECT_EQ(record->reason, utils::UpdateReason::interrupted);
    EXPECT_EQ(record->launchId, QStringLiteral("killed"));
    // The file itself still says what the updater last wrote.
    EXPECT_EQ(readFile(recordPath()), running);

    const Result third = sandbox.run({.arguments = {"--setup=" + sandbox.setup, "--launchid=third", "--"},
                                      .launchId = QStringLiteral("third")});
    ASSERT_TRUE(third.ended);
    EXPECT_EQ(lastUpdate()->outcome, UpdateOutcome::succeeded);
    EXPECT_TRUE(readRecord(sandbox.setup).has_value());
}

// The longest launch id that a command line can carry reaches the record as
// the log files carry it, and the reader reads the record.
TEST_F(UpdateRecord, TheLongestLaunchIdIsReadBack)
{
#if defined(_WIN32)
    // A Windows command line holds at most 32767 characters.
    const QString id(32'000, u'k');
#else
    // The longest single argument Linux takes, less the option's name.
    const QString id(128 * 1024 - 1 - 11, u'k');
#endif
    const Result run = sandbox.run({.arguments = {"--setup=" + sandbox.setup, "--launchid=" + id, "--", sandbox.app}});
    ASSERT_TRUE(run.ended);
    ASSERT_TRUE(waitFor([&] { return readRecord(sandbox.app).has_value(); }));
    EXPECT_LT(QFileInfo(recordPath()).size(), utils::updateRecordLimit);
    const std::optional<utils::UpdateRecord> record = lastUpdate();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->outcome, UpdateOutcome::succeeded);
    EXPECT_TRUE(id.startsWith(record->launchId.section(u'-', 0, 0))) << record->launchId.toStdString();
    EXPECT_LT(record->launchId.size(), 64);
    EXPECT_TRUE(record->updaterLog.contains(record->launchId)) << record->updaterLog.toStdString();
    EXPECT_EQ(readRecord(sandbox.app)->updateLaunchId, record->launchId);
}

#if !defined(_WIN32)
// Set for this test run again in a pid namespace of its own.
constexpr char inPidNamespace[] = "UPDATE_RECORD_TEST_IN_PID_NAMESPACE";

// Gives a new process, which waits until it is killed, the id pid: the
// namespace's next id is set right before it is made. 0 when another process
// or thread took the id first every time.
pid_t processWithId(pid_t pid)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QFile next(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
        if (!next.open(QIODevice::WriteOnly) || next.write(QByteArray::number(pid - 1)) <= 0) {
            return 0;
        }
        next.close();
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;) {
                ::pause();
            }
        }
        if (child == pid) {
            return child;
        }
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    return 0;
}

// Pids come back (after a reboot, above all): a record left by a killed
// updater reads as interrupted whatever process has the updater's id or the
// setup's id by now. Run again in a pid namespace, where the test can give a
// process the id it wants; skipped where it cannot make one.
TEST_F(UpdateRecord, AKilledUpdateReadsInterruptedWhenItsIdsAreReused)
{
    if (!qEnvironmentVariableIsSet(inPidNamespace)) {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "a pid namespace of its own needs root";
        }
        QProcess unshare;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(inPidNamespace), QStringLiteral("1"));
        unshare.setProcessEnvironment(environment);
        unshare.setProcessChannelMode(QProcess::MergedChannels);
        const testing::TestInfo *const test = testing::UnitTest::GetInstance()->current_test_info();
        unshare.start(QStringLiteral("unshare"),
                      {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                       QCoreApplication::applicationFilePath(),
                       QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromLatin1(test->test_suite_name()),
                                                                  QString::fromLatin1(test->name()))});
        if (!unshare.waitForStarted(30'000)) {
            GTEST_SKIP() << "no unshare";
        }
        ASSERT_TRUE(unshare.waitForFinished(300'000));
        const QByteArray out = unshare.readAll();
        if (out.startsWith("unshare:") || out.contains("[  SKIPPED ]")) {
            GTEST_SKIP() << out.toStdString();
        }
        EXPECT_EQ(unshare.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();
        return;
    }

    // This process is the namespace's first: the killed updater's setup is
    // handed to it, and it waits for it.
    ASSERT_EQ(QCoreApplication::applicationPid(), 1);
    for (const bool setupId : {false, true}) {
        SCOPED_TRACE(setupId ? "the setup's id reused" : "the updater's id reused");
        const QString id = setupId ? QStringLiteral("setup-reused") : QStringLiteral("updater-reused");
        const std::unique_ptr<RunningUpdater> updater = startHeld(id);
        ASSERT_TRUE(waitFor([&] {
            const std::optional<utils::UpdateRecord> running = lastUpdate();
            return running && running->launchId == id && running->setupPid > 0;
        }));
        const auto updaterPid = static_cast<pid_t>(updater->pid());
        const auto setupPid = static_cast<pid_t>(lastUpdate()->setupPid);
        kill(updaterPid);
        updater->finish();
        QFile(release()).open(QIODevice::WriteOnly);
        ASSERT_EQ(::waitpid(setupPid, nullptr, 0), setupPid);

        const pid_t holder = processWithId(setupId ? setupPid : updaterPid);
        if (holder == 0) {
            GTEST_SKIP() << "no process could be given the id";
        }
        const std::optional<utils::UpdateRecord> record = lastUpdate();
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->outcome, UpdateOutcome::interrupted);
        EXPECT_EQ(record->pid, updaterPid);
        EXPECT_EQ(record->setupPid, setupPid);
        QFile::remove(release());
        forgetChildren();
    }
}

// The disk fills while the setup runs (the setup's own files, a download):
// the record has no room for a new file, and the update's end is written
// over the old one in its room, not left running.
TEST_F(UpdateRecord, AnUpdateOnAFullDiskIsRecordedAsItEnded)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    ASSERT_TRUE(QDir().mkpath(sandbox.dataHome));
    const QByteArray mountPoint = QFile::encodeName(sandbox.dataHome);
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=512k,mode=0700") != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    const std::unique_ptr<void, std::function<void(void *)>> unmount(
        this, [&](void *) { ::umount2(mountPoint.constData(), MNT_DETACH); });

    const std::unique_ptr<RunningUpdater> updater = startHeld(QStringLiteral("full"));
    ASSERT_TRUE(waitFor([&] { return readRecord(sandbox.setup).has_value(); }));
    ASSERT_TRUE(waitFor([&] { return lastUpdate().has_value() && lastUpdate()->setupPid > 0; }));
    {
        QFile filler(sandbox.dataHome + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
    }
    QFile(release()).open(QIODevice::WriteOnly);
    const Result ended = updater->finish();
    ASSERT_TRUE(ended.ended);

    const std::optional<utils::UpdateRecord> record = lastUpdate();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->outcome, UpdateOutcome::succeeded);
    EXPECT_EQ(record->relaunch, UpdateRelaunch::updated);
    EXPECT_EQ(record->launchId, QStringLiteral("full"));
}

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
    // Goes first, as it takes the test framework's own options out of argv before Qt sees the
    // rest.
    testing::InitGoogleTest(&argc, argv);
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
