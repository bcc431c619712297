// The updater under faults and hostile input that every system can stage:
// huge command lines (as long as the system allows), a setup program that
// floods its output, and a logs folder full of old files.

#include "fault_updater.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace fault;

// Windows takes command lines of at most 32 767 characters; Linux takes far
// more.
#if defined(_WIN32)
constexpr std::size_t hugeText = 8'000;
constexpr std::size_t hugeName = 14'000;
constexpr std::size_t manyArguments = 2'000;
#else
constexpr std::size_t hugeText = 100'000;
constexpr std::size_t hugeName = 100'000;
constexpr std::size_t manyArguments = 10'000;
#endif

// Thousands of relaunch arguments, a huge one and a huge token among them:
// all reach the relaunched program unchanged, none of the token reaches a log.
TEST_F(Faults, HugeArgumentList)
{
    const std::string secret(hugeText, 's');
    std::vector<std::string> relaunch{"--token=" + secret, std::string(hugeText, 'l')};
    for (int i = 0; relaunch.size() < manyArguments; ++i) {
        relaunch.push_back("a" + std::to_string(i));
    }
    Launch launch{{updaterPath, "--setup=" + arg(setup), "--", arg(app)}};
    launch.arguments.insert(launch.arguments.end(), relaunch.begin(), relaunch.end());

    const Result result = run(launch);
    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(result.outLines), successfulRun);
    EXPECT_EQ(messagesOf(logFileLines()), successfulRun);
    EXPECT_EQ(awaitChildArguments(app), relaunch);
    const QString logged = fieldsOf(result.outLines, relaunched);
    EXPECT_TRUE(logged.endsWith(QStringLiteral(",a%1]").arg(manyArguments - 3))) << logged.right(100).toStdString();
    EXPECT_FALSE(result.out.contains(QByteArray(20, 's')));
    EXPECT_FALSE(readFile(logs + u'/' + logFiles().value(0)).contains(QByteArray(20, 's')));
}

// A setup path and a launch id far longer than a file name can be: neither
// can name a file. The setup fails to start; without a log file the run still
// ends in order.
TEST_F(Faults, HugeSetupPathAndLaunchId)
{
    const Result result = run({{updaterPath, "--setup=" + arg(bin) + '/' + std::string(hugeName, 'p'),
                                "--launchid=" + std::string(hugeName, 'i'), "--", arg(app)}});
    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(result.outLines), (Messages{overwriting, starting, status, launching, status, exited}));
    EXPECT_EQ(messagesOf(result.errLines), (Messages{noLogFile, setupFailed, updateFailed}));
    // The system's reason follows, without the path.
    const QString failed = fieldsOf(result.errLines, setupFailed);
    constexpr QStringView reasonAfter = u" error=FailedToStart reason=";
    const qsizetype reason = failed.indexOf(reasonAfter);
    EXPECT_GT(reason, 0) << failed.toStdString();
    EXPECT_GT(failed.size(), reason + reasonAfter.size());
    EXPECT_FALSE(failed.contains(u"ppppp"));
    EXPECT_FALSE(childArguments(app).has_value());
}

// The setup program writes megabytes to its standard output and error, which
// the updater never reads: it must neither block the setup nor hang, nor hold
// the output in its memory.
TEST_F(Faults, SetupFloodsItsOutput)
{
    const QString noisy =
        test_support::placeProgram(QString::fromStdString(noisySetupPath), bin, QStringLiteral("noisy-setup"));
    ASSERT_FALSE(noisy.isEmpty());
    const Launch launch{{updaterPath, "--setup=" + arg(noisy), "--", arg(app)}};

    Launch quiet = launch;
    quiet.environment = {"FAULT_NOISY_MEGABYTES=0"};
    const Result quietRun = run(quiet);
    expectOrderlyEnd(quietRun);

    Launch flood = launch;
    flood.environment = {"FAULT_NOISY_MEGABYTES=64"};
    const Result result = run(flood);
    expectOrderlyEnd(result);
    EXPECT_EQ(readFile(noisy + QStringLiteral(".done")), "64\n");
    EXPECT_EQ(messagesOf(result.outLines), successfulRun);
    EXPECT_TRUE(awaitChildArguments(app).has_value());
    EXPECT_FALSE(result.out.contains("oooo")) << "the setup's output reached the updater's";
    // 128 MB went by; what the updater keeps of it has to stay small.
    EXPECT_GT(quietRun.peakKilobytes, 0);
    EXPECT_LT(result.peakKilobytes - quietRun.peakKilobytes, 16 * 1024)
        << "peak " << result.peakKilobytes << " kB against " << quietRun.peakKilobytes << " kB";
}

// 10 000 log files of 90 days and more: all go, the oldest first; younger
// files, other files and folders stay.
TEST_F(Faults, TenThousandOldLogFiles)
{
    ASSERT_TRUE(QDir().mkpath(logs));
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-95);
    constexpr int count = 10'000;
    // Names in another order than their ages.
    std::vector<int> ages(count);
    for (int i = 0; i < count; ++i) {
        ages[static_cast<std::size_t>(i)] = (i * 7919) % count;
    }
    std::vector<QString> byAge(count);
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("old-%1.log").arg(i);
        const int age = ages[static_cast<std::size_t>(i)];
        touch(logs + u'/' + name, old.addSecs(-60 * age));
        byAge[static_cast<std::size_t>(count - 1 - age)] = name;
    }
    touch(logs + QStringLiteral("/young.log"), QDateTime::currentDateTimeUtc().addDays(-80));
    touch(logs + QStringLiteral("/other.txt"), old);
    ASSERT_TRUE(QDir().mkpath(logs + QStringLiteral("/folder.log")));

    const Result result = run({{updaterPath, "--launchid=cleanup"}});
    expectOrderlyEnd(result);

    std::vector<QString> removed;
    for (const LogLine &line : result.outLines) {
        if (line.message == QLatin1String(removing)) {
            const qsizetype at = line.fields.indexOf(u" file=") + 6;
            removed.push_back(line.fields.mid(at, line.fields.indexOf(u' ', at) - at));
        }
    }
    EXPECT_EQ(removed, byAge);
    EXPECT_EQ(messagesOf(result.errLines), Messages{noSetup});
    const QStringList left = QDir(logs).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    ASSERT_EQ(left.size(), 4) << left.join(u' ').left(500).toStdString();
    EXPECT_EQ(left.mid(0, 2), (QStringList{"folder.log", "other.txt"}));
    EXPECT_TRUE(left[2].startsWith(u"updater-production-"));
    EXPECT_EQ(left[3], "young.log");
    EXPECT_EQ(std::ranges::count(messagesOf(logFileLines()), std::string(removing)), count);
}

} // namespace
