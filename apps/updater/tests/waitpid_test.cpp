// The real updater binary with --waitpid, each run with a data folder of its
// own. The process waited for is
// waitpid_test_child, which runs until the test lets it go; the setup is
// updater_test_child, which records its start.

#include "held_process.h"

#include "child_record.h"
#include "flog/detail/line_format.h"
#include "updater_run.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QThread>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace updater_test;

const QString updaterPath = QStringLiteral(UPDATER_PATH);

constexpr const char *waiting = "waiting for process to end";
constexpr const char *ended = "process ended";
constexpr const char *notRunning = "process not running";
constexpr const char *invalidPid = "invalid pid";

// One run of the updater in a sandbox of its own.
class WaitPidRun {
public:
    void start(const QStringList &arguments) { updater = sandbox.start({.arguments = arguments}); }

    // Reads standard output until an entry with this message has come.
    bool waitForEntry(const char *message) { return updater->waitForOutput(message); }

    void finish()
    {
        result = updater->finish();
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, 0);
    }

    // The log file's text; a test failure unless there is exactly one.
    QByteArray logFile() const
    {
        EXPECT_EQ(result.logFileNames.size(), 1) << result.logFileNames.join(u' ').toStdString();
        return result.logFile;
    }

    // The entries of the log file after its banner.
    std::vector<LogLine> entries() const
    {
        logFile();
        return result.entries();
    }

    UpdaterSandbox sandbox{QStringLiteral(UPDATER_PATH), {.child = QStringLiteral(UPDATER_TEST_CHILD)}};
    std::unique_ptr<RunningUpdater> updater;
    Result result;
};

// When the entry with this message was made, from its log line.
QDateTime timeOf(const QByteArray &log, const char *message)
{
    for (const std::string &line : textLines(log, "log file")) {
        if (QByteArray::fromStdString(line).mid(messageColumn).startsWith(message)) {
            // The timestamp without its brackets.
            constexpr std::size_t start = flog::detail::tag_size + 1;
            constexpr std::size_t length = flog::detail::timestamp_size - 2;
            return QDateTime::fromString(QString::fromStdString(line.substr(start, length)),
                                         QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        }
    }
    ADD_FAILURE() << "no entry " << message;
    return {};
}

std::vector<std::string> updateAfter(const std::vector<std::string> &waitEntries)
{
    std::vector<std::string> result{starting};
    result.insert(result.end(), waitEntries.begin(), waitEntries.end());
    result.insert(result.end(), {status, launching, setupOk, status, updateOk, noRelaunch, exited});
    return result;
}

void expectPid(const std::vector<LogLine> &entries, const char *message, const QString &pid)
{
    const QString fields = fieldsOf(entries, message);
    EXPECT_TRUE(fields.endsWith(QStringLiteral(" pid=") + pid)) << fields.toStdString();
}

class WaitPid : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(run.sandbox.valid()); }

    WaitPidRun run;
};

TEST_F(WaitPid, SetupStartsOnlyOnceTheProcessHasEnded)
{
    HeldProcess held(run.sandbox.dir);
    run.start({"--setup=" + run.sandbox.setup, "--waitpid=" + QString::number(held.pid()), "--"});
    ASSERT_TRUE(run.waitForEntry(waiting));

    // Well past the usual two seconds, the setup still waits.
    QThread::sleep(3);
    EXPECT_TRUE(run.updater->running());
    EXPECT_FALSE(readRecord(run.sandbox.setup).has_value());

    held.end();
    run.finish();
    const std::vector<LogLine> entries = run.entries();
    EXPECT_EQ(messagesOf(entries), updateAfter({waiting, ended}));
    expectPid(entries, waiting, QString::number(held.pid()));
    expectPid(entries, ended, QString::number(held.pid()));
    EXPECT_TRUE(readRecord(run.sandbox.setup).has_value());
    EXPECT_TRUE(run.result.err.isEmpty()) << run.result.err.toStdString();
}

TEST_F(WaitPid, AnEarlyEndDoesNotBringTheSetupForward)
{
    HeldProcess held(run.sandbox.dir);
    run.start({"--setup=" + run.sandbox.setup, "--waitpid:" + QString::number(held.pid()), "--"});
    ASSERT_TRUE(run.waitForEntry(waiting));
    held.end();
    run.finish();

    EXPECT_EQ(messagesOf(run.entries()), updateAfter({waiting, ended}));
    // Two seconds, less what a coarse timer may fire early.
    const QByteArray log = run.logFile();
    EXPECT_GE(timeOf(log, starting).msecsTo(timeOf(log, launching)), 1800) << log.toStdString();
}

struct GoesOnCase {
    std::string name;
    // The --waitpid argument and the "pid" field of the entry about it; "%1"
    // stands for the id of a process that has ended.
    QString argument;
    const char *message;
    QString pid;
};

void PrintTo(const GoesOnCase &c, std::ostream *out)
{
    *out << c.name;
}

std::vector<GoesOnCase> goesOnCases()
{
    std::vector<GoesOnCase> cases{
        {"NoSuchProcess", "--waitpid=2147483644", notRunning, "2147483644"},
        {"NotANumber", "--waitpid=%1x", invalidPid, "%1x"},
        {"NoValue", "--waitpid", invalidPid, ""},
    };
#if !defined(_WIN32)
    // Windows keeps the id of an ended process while a handle to it is open
    // anywhere, which is not this test's to know; Linux frees it once the
    // process is reaped.
    cases.push_back({"EndedProcess", "--waitpid=%1", notRunning, "%1"});
#endif
    return cases;
}

class WaitPidGoesOn : public ::testing::TestWithParam<GoesOnCase> {};

// The run then is that of an updater without the option, with one entry more.
TEST_P(WaitPidGoesOn, AsWithoutTheOption)
{
    const GoesOnCase &c = GetParam();
    WaitPidRun run;
    ASSERT_TRUE(run.sandbox.valid());
    QString endedPid;
    {
        HeldProcess held(run.sandbox.dir);
        endedPid = QString::number(held.pid());
    }
    run.start({"--setup=" + run.sandbox.setup, QString(c.argument).replace(QStringLiteral("%1"), endedPid), "--"});
    run.finish();

    const std::vector<LogLine> entries = run.entries();
    EXPECT_EQ(messagesOf(entries), updateAfter({c.message}));
    const QString pid = QString(c.pid).replace(QStringLiteral("%1"), endedPid);
    EXPECT_EQ(fieldsOf(entries, c.message).section(u' ', 2), "pid=" + pid);
    EXPECT_TRUE(readRecord(run.sandbox.setup).has_value());
}

INSTANTIATE_TEST_SUITE_P(Updater, WaitPidGoesOn, ::testing::ValuesIn(goesOnCases()),
                         [](const ::testing::TestParamInfo<GoesOnCase> &param) { return param.param.name; });

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
