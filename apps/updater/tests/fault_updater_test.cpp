// The real updater binary under faults and hostile input: a full device under
// the log file, log folders it may not write, closed standard streams, huge
// and malformed command lines, a setup program that floods its output, and a
// logs folder full of old files. Every run has to end in order (exit code 0,
// whole log lines, the update carried through where it can be).
//
// The updater is started with fork and execve, so that argument bytes, the
// standard streams and the user id are exactly as the case needs them.

#include "test_support/updater_log.h"

#include "flog/hooks.h"
#include "flog/output_hook.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace std::chrono_literals;

const std::string updaterPath = UPDATER_PATH;
const std::string childPath = UPDATER_TEST_CHILD;
const std::string noisySetupPath = FAULT_NOISY_SETUP;

// The unprivileged user that a root test runs the updater as.
constexpr uid_t nobody = 65534;

using namespace updater_log;

using Messages = std::vector<std::string>;

const Messages successfulRun = {starting, status, launching, setupOk, status, updateOk, relaunched, exited};

bool validUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// Every line of a log output; the output as a whole has to end with a whole
// line and be UTF-8.
std::vector<LogLine> parseLog(const QByteArray &text, const char *what)
{
    if (!text.isEmpty()) {
        EXPECT_TRUE(text.endsWith('\n')) << what << ": the last line is cut";
        EXPECT_TRUE(validUtf8(text)) << what << ": not UTF-8";
    }
    return parseLines(text, what);
}

// How updater_test_child was started: its arguments, byte for byte.
std::optional<std::vector<std::string>> childArguments(const QString &program)
{
    QFile file(program + QStringLiteral(".record"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("arg=")) {
            arguments.push_back(line.mid(4).toStdString());
        }
    }
    return arguments;
}

// The relaunched program is detached and may start after the updater has ended.
std::optional<std::vector<std::string>> awaitChildArguments(const QString &program)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto arguments = childArguments(program)) {
            return arguments;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

void touch(const QString &path, const QDateTime &time)
{
    ASSERT_TRUE(writeFile(path) && setModified(path, time)) << path.toStdString();
}

struct Launch {
    // The argument vector, the program name first, as raw bytes.
    std::vector<std::string> arguments = {};
    std::vector<std::string> environment = {};
    bool closeStandardStreams = false;
    bool unprivileged = false;
    // The executable that runs; the first argument is only its name.
    std::string program = updaterPath;
};

struct Result {
    bool ended = false;
    // Peak resident memory of the updater in kilobytes.
    long peakKilobytes = 0;
    int exitCode = -1;
    int signal = 0;
    QByteArray out;
    QByteArray err;
    std::vector<LogLine> outLines;
    std::vector<LogLine> errLines;
};

// Whether this process can run a child as another user (root that may drop
// its rights), and whether it needs to (only root ignores permissions).
bool canRunUnprivileged()
{
    if (::geteuid() != 0) {
        return true;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0 ? 0 : 1);
    }
    int waitStatus = 0;
    return pid > 0 && ::waitpid(pid, &waitStatus, 0) == pid && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        dir = temp.path();
        dataHome = dir + QStringLiteral("/data");
        product = dataHome + QStringLiteral("/corventa");
        logs = product + QStringLiteral("/logs");
        bin = dir + QStringLiteral("/bin");
        setup = bin + QStringLiteral("/setup");
        app = bin + QStringLiteral("/app");
        home = dir + QStringLiteral("/home");
        for (const QString &path : {bin, home}) {
            ASSERT_TRUE(QDir().mkpath(path));
            // The children write their records here, also as another user.
            ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                        | QFileDevice::WriteOther | QFileDevice::ExeOther));
        }
        ASSERT_TRUE(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                   | QFileDevice::ReadOther | QFileDevice::ExeOther));
        ASSERT_TRUE(QFile::link(QString::fromStdString(childPath), setup));
        ASSERT_TRUE(QFile::link(QString::fromStdString(childPath), app));
    }

    Result run(Launch launch) const
    {
        std::vector<std::string> environment;
        for (char **variable = environ; *variable != nullptr; ++variable) {
            const std::string_view setting = *variable;
            if (!setting.starts_with("XDG_DATA_HOME=") && !setting.starts_with("HOME=")) {
                environment.emplace_back(setting);
            }
        }
        environment.push_back("XDG_DATA_HOME=" + dataHome.toStdString());
        environment.push_back("HOME=" + home.toStdString());
        environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());

        std::vector<char *> argv;
        for (std::string &argument : launch.arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (std::string &setting : environment) {
            envp.push_back(setting.data());
        }
        envp.push_back(nullptr);

        const QString outPath = dir + QStringLiteral("/stdout");
        const QString errPath = dir + QStringLiteral("/stderr");
        const int out = ::open(outPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = ::open(errPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_TRUE(out >= 0 && err >= 0 && null >= 0);

        const pid_t pid = ::fork();
        if (pid == 0) {
            if (launch.closeStandardStreams) {
                ::close(STDIN_FILENO);
                ::close(STDOUT_FILENO);
                ::close(STDERR_FILENO);
            } else {
                ::dup2(null, STDIN_FILENO);
                ::dup2(out, STDOUT_FILENO);
                ::dup2(err, STDERR_FILENO);
            }
            if (launch.unprivileged && ::geteuid() == 0
                && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
                ::_exit(126);
            }
            ::execve(launch.program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out);
        ::close(err);
        ::close(null);

        Result result;
        EXPECT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        int waitStatus = 0;
        while (pid > 0) {
            rusage usage{};
            const pid_t done = ::wait4(pid, &waitStatus, WNOHANG, &usage);
            if (done == pid) {
                result.ended = true;
                result.peakKilobytes = usage.ru_maxrss;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &waitStatus, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        if (WIFEXITED(waitStatus)) {
            result.exitCode = WEXITSTATUS(waitStatus);
        } else if (WIFSIGNALED(waitStatus)) {
            result.signal = WTERMSIG(waitStatus);
        }
        result.out = readFile(outPath);
        result.err = readFile(errPath);
        result.outLines = parseLog(result.out, "stdout");
        result.errLines = parseLog(result.err, "stderr");
        return result;
    }

    // The run ended by itself with exit code 0.
    static void expectOrderlyEnd(const Result &result)
    {
        EXPECT_TRUE(result.ended) << "the updater hangs";
        EXPECT_EQ(result.signal, 0) << result.err.right(2000).toStdString();
        EXPECT_EQ(result.exitCode, 0);
    }

    QStringList logFiles(const QString &pattern = QStringLiteral("updater-production-*.log")) const
    {
        return QDir(logs).entryList({pattern}, QDir::Files);
    }

    std::vector<LogLine> logFileLines() const
    {
        const QStringList files = logFiles();
        EXPECT_EQ(files.size(), 1) << files.join(u' ').toStdString();
        if (files.isEmpty()) {
            return {};
        }
        std::vector<LogLine> lines = parseLog(readFile(logs + u'/' + files.first()), "log file");
        EXPECT_GE(lines.size(), 4u) << "no banner";
        lines.erase(lines.begin(), lines.begin() + std::min<std::ptrdiff_t>(4, std::ssize(lines)));
        return lines;
    }

    std::string arg(const QString &text) const { return text.toStdString(); }

    QTemporaryDir temp;
    QString dir;
    QString dataHome;
    QString product;
    QString logs;
    QString bin;
    QString setup;
    QString app;
    QString home;
};

// The updater writes its log into a file on a device that is always full: the
// lines are lost, the update is not.
TEST_F(Faults, LogFileOnAFullDevice)
{
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/dev/full")));
    ASSERT_TRUE(QDir().mkpath(logs));
    // The file name carries the minute of the start; cover the next ones too.
    const QDateTime now = QDateTime::currentDateTime();
    for (int minute = 0; minute < 3; ++minute) {
        const QString stamp = now.addSecs(60 * minute).toString(QStringLiteral("yyyyMMdd-HHmm"));
        for (const QString &name : {QStringLiteral("updater-production"), QStringLiteral("setup")}) {
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"),
                                    logs + u'/' + name + u'-' + stamp + QStringLiteral("-fullrun.log")));
        }
    }

    const Result result = run({{updaterPath, "--setup=" + arg(setup), "--launchid=fullrun", "--", arg(app), "x"}});
    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(result.outLines), (Messages{overwriting, starting, status, launching, setupOk, status,
                                                     updateOk, relaunched, exited}));
    EXPECT_EQ(messagesOf(result.errLines), Messages{});
    EXPECT_EQ(awaitChildArguments(app), std::vector<std::string>{"x"});
    for (const QFileInfo &link : QDir(logs).entryInfoList(QDir::System | QDir::Files)) {
        EXPECT_EQ(link.symLinkTarget(), QStringLiteral("/dev/full")) << link.fileName().toStdString();
    }
}

// The same in the library: a file hook on a full device drops its lines
// without a word and never holds up the hooks after it.
TEST(FaultsInTheLibrary, FileHookOnAFullDeviceDropsLines)
{
    std::vector<std::string> seen;
    struct counting_hook : flog::output_hook {
        explicit counting_hook(std::vector<std::string> &messages)
            : sink(messages)
        {
        }
        void output(const flog::entry &e) override { sink.push_back(e.message()); }
        std::vector<std::string> &sink;
    };
    flog::logger logger;
    logger.set_level(flog::level::debug);
    logger.add_hook(std::make_unique<flog::file_hook>("/dev/full"));
    logger.add_hook(std::make_unique<counting_hook>(seen));
    for (int i = 0; i < 1000; ++i) {
        logger.info(__FILE__, __LINE__, "test") << "line " << i << flog::field("padding", std::string(5000, 'p'));
    }
    ASSERT_EQ(seen.size(), 1000u);
    EXPECT_EQ(seen.back(), "line 999");
}

struct PermissionCase {
    const char *name;
    // Which folder exists, belongs to another user and may not be written.
    bool logsExist;
    Messages errors;
};

void PrintTo(const PermissionCase &c, std::ostream *out)
{
    *out << c.name;
}

class LogFolderNotWritable : public Faults, public ::testing::WithParamInterface<PermissionCase> {};

// Run as a user that may not write the logs folder (or the folder above it):
// the update goes on without a log file, and an old log file that cannot be
// deleted is reported and kept.
TEST_P(LogFolderNotWritable, UpdateGoesOnWithoutALogFile)
{
    if (!canRunUnprivileged()) {
        GTEST_SKIP() << "running as root without the right to drop to an unprivileged user";
    }
    const PermissionCase &c = GetParam();
    ASSERT_TRUE(QDir().mkpath(c.logsExist ? logs : product));
    const QString old = logs + QStringLiteral("/old.log");
    if (c.logsExist) {
        touch(old, QDateTime::currentDateTimeUtc().addDays(-120));
    }
    const auto readOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadOther | QFileDevice::ExeOther;
    for (const QString &path : {dataHome, product, logs}) {
        if (QFileInfo::exists(path)) {
            ASSERT_TRUE(QFile::setPermissions(path, ::geteuid() == 0 ? readOnly : QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
    }

    // The build tree may be closed to other users (a private checkout): the
    // other user runs copies from the shared folder.
    const QString updaterCopy = bin + QStringLiteral("/updater");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(updaterPath), updaterCopy));
    for (const QString &child : {setup, app}) {
        ASSERT_TRUE(QFile::remove(child));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(childPath), child));
    }
    Launch launch{{arg(updaterCopy), "--setup=" + arg(setup), "--", arg(app), "y"}};
    launch.program = arg(updaterCopy);
    launch.unprivileged = true;
    const Result result = run(launch);
    for (const QString &path : {dataHome, product, logs}) {
        QFile::setPermissions(path, readOnly | QFileDevice::WriteOwner);
    }

    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(result.errLines), c.errors);
    Messages expected = c.logsExist ? Messages{removing, cannotRemove} : Messages{};
    expected.insert(expected.end(), successfulRun.begin(), successfulRun.end());
    EXPECT_EQ(messagesOf(result.outLines), expected);
    EXPECT_EQ(awaitChildArguments(app), std::vector<std::string>{"y"});
    EXPECT_EQ(logFiles(), QStringList());
    EXPECT_EQ(QFileInfo::exists(old), c.logsExist);
}

INSTANTIATE_TEST_SUITE_P(Faults, LogFolderNotWritable,
                         ::testing::Values(PermissionCase{"LogsFolderReadOnly", true, {noLogFile}},
                                           PermissionCase{"LogsFolderCannotBeMade", false, {noLogsDirectory}}),
                         [](const auto &test) { return std::string(test.param.name); });

// Standard input, output and error closed: the log file gets every line once
// (no line meant for a standard stream ends up in it), the update completes.
TEST_F(Faults, StandardStreamsClosed)
{
    Launch launch{{updaterPath, "--setup=" + arg(setup), "--", arg(app), "z"}};
    launch.closeStandardStreams = true;
    const Result result = run(launch);
    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(logFileLines()), successfulRun);
    EXPECT_EQ(awaitChildArguments(app), std::vector<std::string>{"z"});
}

// 10 000 relaunch arguments, one of 100 000 bytes and one token of 100 000
// bytes: all reach the relaunched program unchanged, none of the token reaches
// a log.
TEST_F(Faults, HugeArgumentList)
{
    const std::string secret(100'000, 's');
    std::vector<std::string> relaunch{"--token=" + secret, std::string(100'000, 'l')};
    for (int i = 0; relaunch.size() < 10'000; ++i) {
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
    EXPECT_TRUE(logged.contains(u",a9997]")) << logged.right(100).toStdString();
    EXPECT_FALSE(result.out.contains(QByteArray(20, 's')));
    EXPECT_FALSE(readFile(logs + u'/' + logFiles().value(0)).contains(QByteArray(20, 's')));
}

// A setup path and a launch id of 100 000 bytes: neither can name a file. The
// setup fails to start; without a log file the run still ends in order.
TEST_F(Faults, HugeSetupPathAndLaunchId)
{
    const Result result = run({{updaterPath, "--setup=" + arg(bin) + '/' + std::string(100'000, 'p'),
                                "--launchid=" + std::string(100'000, 'i'), "--", arg(app)}});
    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(result.outLines), (Messages{overwriting, starting, status, launching, status, exited}));
    EXPECT_EQ(messagesOf(result.errLines), (Messages{noLogFile, setupFailed, updateFailed}));
    EXPECT_TRUE(fieldsOf(result.errLines, setupFailed).endsWith(u" error=FailedToStart"));
    EXPECT_FALSE(childArguments(app).has_value());
}

// Malformed UTF-8 in every argument, the program name included, and an
// option separator that is itself a malformed byte. The bytes are decoded
// with U+FFFD in place of each malformed sequence, and that is what the logs
// show and what the relaunched program receives: on Linux such bytes cannot
// be passed on unchanged. Valid text, a leading U+FEFF included, is passed on
// as it came.
TEST_F(Faults, MalformedUtf8InEveryArgument)
{
    const std::string replacement = "\xef\xbf\xbd";
    const Result result = run({{"upd\xff" "ater", "--setup\xff" + arg(setup), "--launchid\xc3" "id\xfe",
                                "--console\xff", "\xed\xa0\x80", "--", arg(app), "\xff", "a\xc3(",
                                "--token=\xff\xfe-hidden", "\xf4\x90\x80\x80", "\xef\xbb\xbf" "bom"}});
    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(result.outLines), (Messages{overwriting, starting, status, launching, setupOk, status,
                                                     updateOk, relaunched, exited}));
    EXPECT_EQ(messagesOf(result.errLines), Messages{});
    EXPECT_EQ(logFiles(QStringLiteral("*-id\uFFFD.log")).size(), 1) << logFiles().join(u' ').toStdString();
    EXPECT_EQ(awaitChildArguments(app), (std::vector<std::string>{replacement, "a" + replacement + "(",
                                                                  "--token=" + replacement + replacement + "-hidden",
                                                                  replacement + replacement + replacement
                                                                      + replacement,
                                                                  "\xef\xbb\xbf" "bom"}));
    EXPECT_FALSE(result.out.contains("hidden"));
}

// The setup program writes megabytes to its standard output and error, which
// the updater never reads: it must neither block the setup nor hang, nor hold
// the output in its memory.
TEST_F(Faults, SetupFloodsItsOutput)
{
    const QString noisy = bin + QStringLiteral("/noisy-setup");
    ASSERT_TRUE(QFile::link(QString::fromStdString(noisySetupPath), noisy));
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
