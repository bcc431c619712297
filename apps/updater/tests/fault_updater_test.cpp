// The updater under faults and hostile input that every system can stage:
// huge command lines (as long as the system allows), a setup program that
// floods its output, a logs folder full of old files, and handles that the
// caller left to be inherited.

#include "fault_updater.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
TEST_F(UpdaterFaults, HugeArgumentList)
{
    const std::string secret(hugeText, 's');
    std::vector<std::string> relaunch{"--token=" + secret, std::string(hugeText, 'l')};
    for (int i = 0; relaunch.size() < manyArguments; ++i) {
        relaunch.push_back("a" + std::to_string(i));
    }
    Launch launch{.rawArguments = {updaterPath, "--setup=" + arg(setup), "--", arg(app)}};
    launch.rawArguments.insert(launch.rawArguments.end(), relaunch.begin(), relaunch.end());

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

// A setup path far longer than a file name can be, and a launch id as long:
// the setup fails to start, the run still ends in order, and the launch id,
// shortened, names the log file.
TEST_F(UpdaterFaults, HugeSetupPathAndLaunchId)
{
    const Result result = run({.rawArguments = {updaterPath, "--setup=" + arg(bin) + '/' + std::string(hugeName, 'p'),
                                "--launchid=" + std::string(hugeName, 'i'), "--", arg(app)}});
    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(result.outLines), (Messages{overwriting, starting, status, launching, status, exited}));
    EXPECT_EQ(messagesOf(result.errLines), (Messages{setupFailed, updateFailed}));
    // The system's reason follows, without the path.
    const QString failed = fieldsOf(result.errLines, setupFailed);
    constexpr QStringView reasonAfter = u" error=FailedToStart reason=";
    const qsizetype reason = failed.indexOf(reasonAfter);
    EXPECT_GT(reason, 0) << failed.toStdString();
    EXPECT_GT(failed.size(), reason + reasonAfter.size());
    EXPECT_FALSE(failed.contains(u"ppppp"));
    EXPECT_FALSE(childArguments(app).has_value());
    EXPECT_EQ(logFiles(QStringLiteral("updater-production-*-") + QString(32, u'i') + QStringLiteral("-????????.log")).size(),
              1)
        << logFiles().join(u' ').toStdString();
}

struct IdCase {
    const char *name;
    std::string id;
    // The id in file names.
    QString inName;
    // The id as the log shows it.
    QString logged;
};

void PrintTo(const IdCase &c, std::ostream *out)
{
    *out << c.name;
}

QString digestStart(const std::string &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).left(4).toHex());
}

const std::string longId = [] {
    std::string id;
    while (id.size() < 300) {
        id += "k3v0q9zt1m5bx2a7wj4e";
    }
    return id;
}();

class LaunchIdInFileNames : public UpdaterFaults, public ::testing::WithParamInterface<IdCase> {};

// The launch id names the updater's and the setup's log files: too long an
// id is cut to a readable start and a digest of the whole, characters that
// could make a name look like another become "_"; the log still shows the
// whole id, escaped.
TEST_P(LaunchIdInFileNames, AreSafeAndTheLoggedIdIsWhole)
{
    const IdCase &c = GetParam();
    const Result result = run({.rawArguments = {updaterPath, "--setup=" + arg(setup), "--launchid=" + c.id, "--", arg(app)}});
    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(result.errLines), Messages{});
    EXPECT_TRUE(fieldsOf(result.outLines, overwriting).endsWith(QStringLiteral(" next=") + c.logged))
        << fieldsOf(result.outLines, overwriting).toStdString();

    const QRegularExpression stamp(QStringLiteral(R"(^(updater-production|setup)-\d{8}-\d{4}-(.*)\.log$)"));
    const QStringList files = logFiles(QStringLiteral("*"));
    ASSERT_EQ(files.size(), 1) << files.join(u' ').toStdString();
    EXPECT_EQ(stamp.match(files[0]).captured(2), c.inName) << files[0].toStdString();
    const std::optional<std::vector<std::string>> setupArguments = childArguments(setup);
    ASSERT_TRUE(setupArguments.has_value());
    const auto logArgument = std::ranges::find_if(*setupArguments, [](const std::string &a) { return a.starts_with("/LOG="); });
    ASSERT_NE(logArgument, setupArguments->end());
    const QString setupLog = QDir::fromNativeSeparators(QString::fromStdString(logArgument->substr(5)));
    EXPECT_EQ(QFileInfo(setupLog).absolutePath(), logs);
    EXPECT_EQ(stamp.match(QFileInfo(setupLog).fileName()).captured(2), c.inName) << setupLog.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    UpdaterFaults, LaunchIdInFileNames,
    ::testing::Values(
        IdCase{"ThreeHundredCharacters", longId,
               QString::fromStdString(longId.substr(0, 32)) + u'-' + digestStart(longId),
               QString::fromStdString(longId)},
        IdCase{"FortyOneCharactersStayWhole", longId.substr(0, 41), QString::fromStdString(longId.substr(0, 41)),
               QString::fromStdString(longId.substr(0, 41))},
        IdCase{"BidirectionalOverrideAndLineSeparator", "invoice\u202Efdp.exe\u2028x\u200Ey",
               QStringLiteral("invoice_fdp.exe_x_y"), QStringLiteral(R"(invoice\u202efdp.exe\u2028x\u200ey)")}),
    [](const auto &test) { return std::string(test.param.name); });

class LinkInTheLogsPath : public UpdaterFaults, public ::testing::WithParamInterface<const char *> {};

// A link at the product's folder or at its logs folder leads to a folder
// with old log files, as another user's could be: the updater neither writes
// there nor deletes anything, says so, and the update goes on.
TEST_P(LinkInTheLogsPath, IsNeitherWrittenNorCleanedThrough)
{
    const bool atProduct = std::string_view(GetParam()) == "ProductFolder";
    const QString target = dir + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/logs")));
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-200);
    touch(target + QStringLiteral("/old.log"), old);
    touch(target + QStringLiteral("/logs/old.log"), old);
    ASSERT_TRUE(QDir().mkpath(atProduct ? dataHome : product));
    if (!linkFolder(atProduct ? product : logs, target)) {
        GTEST_SKIP() << "no link to a folder can be made here";
    }

    const Result result = run({.rawArguments = {updaterPath, "--setup=" + arg(setup), "--", arg(app), "x"}});
    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(result.errLines), Messages{noLogsDirectory});
    // The update lock lies in the product's folder too: a link there gets no
    // lock file either, and the update goes on without the lock.
    Messages expected = successfulRun;
    // Nor does the setup's log go there: Windows puts it into the run's copy
    // folder, Linux gives the setup no log switch.
#if defined(_WIN32)
    const char *setupLog = setupLogInCopy;
#else
    const char *setupLog = setupWithoutLog;
#endif
    expected.insert(std::find(expected.begin(), expected.end(), std::string(status)) + 1, setupLog);
    if (atProduct) {
        expected.insert(expected.begin() + 1, "cannot lock the update");
    }
    EXPECT_EQ(messagesOf(result.outLines), expected);
    EXPECT_EQ(awaitChildArguments(app), std::vector<std::string>{"x"});
#if !defined(_WIN32)
    EXPECT_EQ(childArguments(setup), std::optional<std::vector<std::string>>(std::vector<std::string>{"/SILENT"}));
#endif
    QStringList left;
    for (QDirIterator it(target, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
         it.hasNext();) {
        left.append(QDir(target).relativeFilePath(it.next()));
    }
    left.sort();
    EXPECT_EQ(left, (QStringList{"logs/old.log", "old.log"}));
}

INSTANTIATE_TEST_SUITE_P(UpdaterFaults, LinkInTheLogsPath, ::testing::Values("ProductFolder", "LogsFolder"),
                         [](const auto &test) { return std::string(test.param); });

// A data folder so deep that the paths of the log files pass 260 characters
// (Windows: reached in the long form): the log file is written there and old
// files are cleaned up. The data folder itself stays shorter, since Wine
// names no longer one for the user's local application data.
TEST_F(UpdaterFaults, DeepDataFolder)
{
    dataHome = dir + QStringLiteral("/deep");
    for (char16_t letter = u'a'; dataHome.size() < 230; ++letter) {
        dataHome += u'/' + QString(std::min<qsizetype>(80, 229 - dataHome.size()), QChar(letter));
    }
    product = dataHome + QStringLiteral("/corventa");
    logs = product + QStringLiteral("/logs");
    ASSERT_TRUE(QDir().mkpath(logs));
    touch(logs + QStringLiteral("/old.log"), QDateTime::currentDateTimeUtc().addDays(-100));

    const Result result = run({.rawArguments = {updaterPath, "--setup=" + arg(setup), "--", arg(app)}});
    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(result.errLines), Messages{});
    Messages expected{removing};
    expected.insert(expected.end(), successfulRun.begin(), successfulRun.end());
    EXPECT_EQ(messagesOf(result.outLines), expected);
    const QStringList files = logFiles();
    ASSERT_EQ(files.size(), 1) << fieldsOf(result.outLines, launching).toStdString();
    EXPECT_GT((logs + u'/' + files[0]).size(), 260);
    EXPECT_EQ(messagesOf(logFileLines()), expected);
    EXPECT_FALSE(QFileInfo::exists(logs + QStringLiteral("/old.log")));
}

// The setup program writes megabytes to its standard output and error, which
// the updater never reads: it must neither block the setup nor hang, nor hold
// the output in its memory.
TEST_F(UpdaterFaults, SetupFloodsItsOutput)
{
    const QString noisy =
        test_support::placeProgram(QString::fromStdString(noisySetupPath), bin, QStringLiteral("noisy-setup"));
    ASSERT_FALSE(noisy.isEmpty());
    const Launch launch{.rawArguments = {updaterPath, "--setup=" + arg(noisy), "--", arg(app)}};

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
TEST_F(UpdaterFaults, TenThousandOldLogFiles)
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

    const Result result = run({.rawArguments = {updaterPath, "--launchid=cleanup"}});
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

// A handle that the updater's caller left for it to inherit (Linux: a
// descriptor without close-on-exec, as a careless parent leaves it; Windows:
// an inheritable handle) stays the updater's: neither the setup nor the
// relaunched application gets it. The child started directly shows that it
// would see one.
TEST_F(UpdaterFaults, HandlesOfTheCallerReachNeitherTheSetupNorTheApplication)
{
    const QString marker = dir + QStringLiteral("/caller-handle");
#if defined(_WIN32)
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const HANDLE handle = CreateFileW(QDir::toNativeSeparators(marker).toStdWString().c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const QString value = QString::number(reinterpret_cast<quintptr>(handle));
    const std::unique_ptr<void, decltype(&CloseHandle)> closed(handle, &CloseHandle);
#else
    const int fd = ::open(QFile::encodeName(marker).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 3);
    const QString value = QString::number(fd);
    const std::unique_ptr<void, std::function<void(void *)>> closed(nullptr, [fd](void *) { ::close(fd); });
#endif
    const QString handleVariable = QStringLiteral("UPDATER_TEST_CHILD_HANDLE=") + value;
    const auto holds = [&](const QString &program) {
        const std::optional<ChildRecord> record = readRecord(program);
        return record && std::any_of(record->descriptors.begin(), record->descriptors.end(),
                                     [](const QString &target) { return target.endsWith(u"caller-handle"); });
    };

    QProcess direct;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("UPDATER_TEST_CHILD_HANDLE"), value);
    direct.setProcessEnvironment(environment);
    direct.start(setup, {});
    ASSERT_TRUE(direct.waitForFinished(60'000));
    ASSERT_TRUE(holds(setup)) << "the child does not see an inherited handle";
    QFile::remove(setup + QStringLiteral(".record"));

    const Result result = run({.arguments = {"--setup=" + setup, "--", app}, .environment = {handleVariable}});
    expectOrderlyEnd(result);
    ASSERT_TRUE(awaitChildArguments(app).has_value());
    for (const QString &program : {setup, app}) {
        ASSERT_TRUE(readRecord(program).has_value()) << program.toStdString();
        EXPECT_FALSE(holds(program)) << program.toStdString() << ": "
                                     << readRecord(program)->descriptors.join(u' ').toStdString();
    }
}

} // namespace
