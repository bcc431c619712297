// Runs that could hold up every later update, staged on Linux: a console
// reader that stays but never reads, and the modes of the product folder,
// the logs folder and the lock file after a run under a strict umask (and as
// an earlier run left them).

#include "fault_updater.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace fault;

constexpr const char *linesLeftOut = "console lines left out";

// The permission bits of path itself, not of what a link there leads to.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 07777;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Standard output a pipe whose reader never reads: 2 000 old log files give
// far more lines than the pipe holds. The update goes on to its end; the log
// file keeps every line and tells how many the console lost.
TEST_F(UpdaterFaults, StalledConsoleHoldsNothingUp)
{
    ASSERT_TRUE(QDir().mkpath(logs));
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-95);
    constexpr int count = 2'000;
    for (int i = 0; i < count; ++i) {
        touch(logs + QStringLiteral("/old-%1.log").arg(i), old);
    }

    Launch launch{.rawArguments = {updaterPath, "--setup=" + arg(setup), "--", arg(app), "x"}};
    launch.streams = Streams::outputStalled;
    const Result result = run(launch);
    expectOrderlyEnd(result);
    EXPECT_EQ(awaitChildArguments(app), std::vector<std::string>{"x"});

    const std::vector<LogLine> entries = logFileLines();
    Messages expected(count, removing);
    expected.insert(expected.end(), successfulRun.begin(), successfulRun.end() - 1);
    expected.insert(expected.end(), {linesLeftOut, exited});
    EXPECT_EQ(messagesOf(entries), expected);

    // Every line before the report went either to the pipe, whole, or into the count.
    const auto report = std::ranges::find_if(entries, [](const LogLine &line) { return line.message == linesLeftOut; });
    ASSERT_NE(report, entries.end());
    const qsizetype toConsole = std::count_if(entries.begin(), report, [](const LogLine &line) {
        return line.tag != u"ERRO" && line.tag != u"CRIT";
    });
    const qsizetype inPipe = std::ranges::count_if(result.outLines, [](const LogLine &line) {
        return line.message != linesLeftOut && line.message != exited;
    });
    EXPECT_GT(inPipe, 0);
    const QRegularExpressionMatch lines = QRegularExpression(QStringLiteral(" lines=(\\d+)$")).match(report->fields);
    ASSERT_TRUE(lines.hasMatch()) << report->fields.toStdString();
    EXPECT_EQ(lines.captured(1).toLongLong(), toConsole - inPipe);
}

// One run under umask 777 and the next under 022: both write their log file
// and hold the lock; the folders and the lock file are the owner's alone.
TEST_F(UpdaterFaults, StrictUmaskDisablesNoLaterRun)
{
    for (const int mask : {0777, 0022}) {
        QDir(logs).removeRecursively();
        Launch launch{.rawArguments = {updaterPath, "--setup=" + arg(setup), "--", arg(app), "x"}};
        launch.umask = mask;
        const Result result = run(launch);
        expectOrderlyEnd(result);
        EXPECT_EQ(messagesOf(logFileLines()), successfulRun) << "umask " << mask;
        EXPECT_EQ(messagesOf(result.errLines), Messages{}) << "umask " << mask;
        EXPECT_EQ(modeOf(product), 0700u) << "umask " << mask;
        EXPECT_EQ(modeOf(logs), 0700u) << "umask " << mask;
        EXPECT_EQ(modeOf(product + QStringLiteral("/updater.lock")), 0600u) << "umask " << mask;
        // Made under the same umask, so perhaps unreadable: only its being there counts.
        const QString record = app + QStringLiteral(".record");
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(record); })) << "umask " << mask;
        QFile::remove(record);
    }
}

// Modes that an earlier run left (000 everywhere, as an earlier version did
// under umask 777) are repaired, but only on what is the account's own and
// never through a link.
TEST_F(UpdaterFaults, ModesLeftByAnEarlierRunAreRepaired)
{
    const QString lock = product + QStringLiteral("/updater.lock");
    ASSERT_TRUE(QDir().mkpath(logs));
    ASSERT_TRUE(writeFile(lock));
    for (const QString &path : {lock, logs, product}) {
        ASSERT_TRUE(setMode(path, 0));
    }
    const Result result = run({.rawArguments = {updaterPath, "--setup=" + arg(setup), "--", arg(app), "x"}});
    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(result.errLines), Messages{});
    EXPECT_EQ(modeOf(product), 0700u);
    EXPECT_EQ(modeOf(logs), 0700u);
    EXPECT_EQ(modeOf(lock), 0600u);
    EXPECT_EQ(messagesOf(logFileLines()), successfulRun);
}

TEST_F(UpdaterFaults, ModesOfALinkOrAnotherAccountsFileStay)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    // The lock file a link to a file elsewhere; the logs folder another user's.
    const QString target = dir + QStringLiteral("/elsewhere");
    ASSERT_TRUE(writeFile(target));
    ASSERT_TRUE(setMode(target, 0));
    ASSERT_TRUE(QDir().mkpath(logs));
    ASSERT_TRUE(QFile::link(target, product + QStringLiteral("/updater.lock")));
    ASSERT_EQ(::chown(QFile::encodeName(logs).constData(), 65534, 65534), 0);
    ASSERT_TRUE(setMode(logs, 0750));

    const Result result = run({.rawArguments = {updaterPath, "--setup=" + arg(setup), "--", arg(app), "x"}});
    expectOrderlyEnd(result);
    EXPECT_TRUE(std::ranges::count(messagesOf(result.outLines), std::string("cannot lock the update")) == 1)
        << "a link is no lock file";
    EXPECT_EQ(modeOf(target), 0u);
    EXPECT_EQ(modeOf(logs), 0750u);
    EXPECT_EQ(modeOf(product), 0700u);
    EXPECT_EQ(awaitChildArguments(app), std::vector<std::string>{"x"});
}

} // namespace
