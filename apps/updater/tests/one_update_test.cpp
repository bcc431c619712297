// The real updater binary, several at a time for one user (one data folder):
// one update runs, another started meanwhile stands back without starting
// anything, and the next one after it runs again.

#include "child_record.h"
#include "updater_run.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace updater_test;

const QString updaterPath = QStringLiteral(UPDATER_PATH);
const QString childPath = QStringLiteral(UPDATER_TEST_CHILD);

class UpdaterOneUpdate : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.valid());
        setup = sandbox.setup;
        app = sandbox.app;
        release = sandbox.dir + QStringLiteral("/release");
    }

    std::unique_ptr<RunningUpdater> start(const QString &launchId, const QStringList &options = {})
    {
        return sandbox.start({
            .arguments = options + QStringList{"--setup=" + setup, "--launchid=" + launchId, "--", app, "x"},
            // The setup runs until the test lets it end.
            .environment = {"UPDATER_TEST_CHILD_setup=wait:" + QDir::toNativeSeparators(release)},
            .launchId = launchId,
        });
    }

    // Waits for the end; the entries of the run, from its log file.
    static std::vector<LogLine> finish(RunningUpdater &updater)
    {
        const Result result = updater.finish();
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.logFileNames.size(), 1) << result.logFileNames.join(u' ').toStdString();
        return result.entries();
    }

    static void removeRecords(const QString &program) { QFile::remove(program + QStringLiteral(".record")); }

    // One data folder for all the runs.
    UpdaterSandbox sandbox{updaterPath, {.child = childPath}};
    QString setup;
    QString app;
    QString release;
};

TEST_F(UpdaterOneUpdate, ASecondUpdaterStandsBackAndTheNextOneRuns)
{
    const std::unique_ptr<RunningUpdater> first = start(QStringLiteral("first"));
    const qint64 firstPid = first->pid();
    // Its setup runs: the first updater holds the lock for certain now.
    ASSERT_TRUE(waitFor([&] { return readRecord(setup).has_value(); }));
    removeRecords(setup);

    // It would wait for process 1 for a minute if it went on.
    const std::unique_ptr<RunningUpdater> second = start(QStringLiteral("second"), {QStringLiteral("--waitpid=1")});
    const qint64 secondPid = second->pid();
    const std::vector<LogLine> secondEntries = finish(*second);
    EXPECT_EQ(messagesOf(secondEntries),
              (std::vector<std::string>{starting, "another update is running", exited}));
    EXPECT_FALSE(readRecord(setup).has_value()) << "a second setup ran";

    QFile(release).open(QIODevice::WriteOnly);
    const std::vector<LogLine> firstEntries = finish(*first);
    EXPECT_EQ(messagesOf(firstEntries),
              (std::vector<std::string>{starting, status, launching, setupOk, changedNothing, status, updateOk, relaunched, exited}));
    ASSERT_TRUE(waitFor([&] { return readRecord(app).has_value(); }));
    removeRecords(app);

    // The lock went with the first updater; its file stays and holds back nobody.
    const std::unique_ptr<RunningUpdater> third = start(QStringLiteral("third"));
    EXPECT_EQ(messagesOf(finish(*third)),
              (std::vector<std::string>{starting, status, launching, setupOk, changedNothing, status, updateOk, relaunched, exited}));
    EXPECT_TRUE(readRecord(setup).has_value());

    // The runs in one file could be told apart by their process ids.
    const QRegularExpression pid(QStringLiteral(" pid=(\\d+)$"));
    EXPECT_EQ(pid.match(fieldsOf(firstEntries, starting)).captured(1), QString::number(firstPid));
    EXPECT_EQ(pid.match(fieldsOf(secondEntries, starting)).captured(1), QString::number(secondPid));
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
