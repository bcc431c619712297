// The updater under faults that only Linux can stage: a full device under
// the log file (/dev/full, by a link), log folders that a user other than their owner
// may not write (user ids), closed standard streams and argument bytes that
// are not UTF-8 (raw execve). Windows has its own twin of the closed streams
// in e2e_updater_test.

#include "fault_updater.h"

#include "flog/hooks.h"
#include "flog/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace fault;

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether this process can run a child as another user (root that may drop
// its rights), and whether it needs to (only root ignores permissions).
bool canRunUnprivileged()
{
    constexpr uid_t nobody = 65534;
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

// Links planted at the log files' paths, here to a device that is always
// full, are not followed: the updater says that it has no log file, the
// setup writes its log under a fresh name, and the update goes on.
TEST_F(UpdaterFaults, LinkAtTheLogPathIsNotFollowed)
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

    const Result result = run({.rawArguments = {updaterPath, "--setup=" + arg(setup), "--launchid=fullrun", "--", arg(app), "x"}});
    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(result.outLines), (Messages{overwriting, starting, status, setupLogNameTaken, launching,
                                                     setupOk, changedNothing, status, updateOk, relaunched, exited}));
    EXPECT_EQ(messagesOf(result.errLines), Messages{"Failed to add FileOutputHook"});
    EXPECT_EQ(awaitChildArguments(app), std::vector<std::string>{"x"});
    QStringList setupLogs;
    for (const QFileInfo &file : QDir(logs).entryInfoList(QDir::System | QDir::Files)) {
        if (!file.isSymLink()) {
            setupLogs.append(file.fileName());
            continue;
        }
        EXPECT_EQ(file.symLinkTarget(), QStringLiteral("/dev/full")) << file.fileName().toStdString();
    }
    ASSERT_EQ(setupLogs.size(), 1) << setupLogs.join(u' ').toStdString();
    EXPECT_TRUE(setupLogs[0].startsWith(QStringLiteral("setup-"))) << setupLogs[0].toStdString();
    EXPECT_EQ(fileContent(logs + u'/' + setupLogs[0]), "setup log\n");
}

struct ForeignFileCase {
    const char *name;
    mode_t mode;
    // Owned by another user (only root can make such a file).
    bool otherOwner;
};

void PrintTo(const ForeignFileCase &c, std::ostream *out)
{
    *out << c.name;
}

class ForeignLogFile : public UpdaterFaults, public ::testing::WithParamInterface<ForeignFileCase> {};

// This minute's log file made beforehand by another user, or open to others'
// writing: the updater does not append to it (someone else could read the
// run or forge lines in it), says so, and the update goes on.
TEST_P(ForeignLogFile, IsNotAppendedTo)
{
    const ForeignFileCase &c = GetParam();
    if (c.otherOwner && ::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    ASSERT_TRUE(QDir().mkpath(logs));
    const QByteArray planted = "someone else's file\n";
    QStringList paths;
    // The file name carries the minute of the start; cover the next ones too.
    const QDateTime now = QDateTime::currentDateTime();
    for (int minute = 0; minute < 3; ++minute) {
        const QString stamp = now.addSecs(60 * minute).toString(QStringLiteral("yyyyMMdd-HHmm"));
        const QString path = logs + QStringLiteral("/updater-production-") + stamp + QStringLiteral("-planted.log");
        ASSERT_TRUE(writeFile(path, planted));
        const QByteArray name = QFile::encodeName(path);
        ASSERT_EQ(::chmod(name.constData(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0);
        }
        paths.append(path);
    }

    const Result result = run({.rawArguments = {updaterPath, "--setup=" + arg(setup), "--launchid=planted", "--", arg(app), "x"}});
    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(result.errLines), Messages{noLogFile});
    Messages expected{overwriting};
    expected.insert(expected.end(), successfulRun.begin(), successfulRun.end());
    EXPECT_EQ(messagesOf(result.outLines), expected);
    EXPECT_EQ(awaitChildArguments(app), std::vector<std::string>{"x"});
    for (const QString &path : paths) {
        EXPECT_EQ(readFile(path), planted) << path.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(UpdaterFaults, ForeignLogFile,
                         ::testing::Values(ForeignFileCase{"WritableByOthers", 0666, false},
                                           ForeignFileCase{"WritableByGroup", 0620, false},
                                           ForeignFileCase{"OwnedByAnotherUser", 0600, true}),
                         [](const auto &test) { return std::string(test.param.name); });

// Standard output on a full device: its lines are dropped without a word,
// the hooks after it still get every entry, and once standard output leads
// somewhere that takes lines again they come out again, whole.
TEST(UpdaterFaultsInTheLibrary, StandardOutputOnAFullDeviceDropsLinesUntilItTakesThemAgain)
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
    logger.add_hook(std::make_unique<flog::stdout_hook>());
    logger.add_hook(std::make_unique<counting_hook>(seen));

    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(full, STDOUT_FILENO), STDOUT_FILENO);
    for (int i = 0; i < 1000; ++i) {
        logger.info(__FILE__, __LINE__, "test") << "line " << i << flog::field("padding", std::string(5000, 'p'));
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(full);
    ASSERT_EQ(seen.size(), 1000u);
    EXPECT_EQ(seen.back(), "line 999");

    ::testing::internal::CaptureStdout();
    logger.info(__FILE__, __LINE__, "test") << "after the fault" << flog::field("i", 1);
    logger.info(__FILE__, __LINE__, "test") << "after the fault" << flog::field("i", 2);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const auto first = out.find("] after the fault ");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_TRUE(out.starts_with("INFO[")) << out;
    EXPECT_NE(out.find(" i=1\nINFO[", first), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(" i=2\n")) << out;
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

class LogFolderNotWritable : public UpdaterFaults, public ::testing::WithParamInterface<PermissionCase> {};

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
    Launch launch{.rawArguments = {arg(updaterCopy), "--setup=" + arg(setup), "--", arg(app), "y"}};
    launch.program = updaterCopy;
    launch.unprivileged = true;
    const Result result = run(launch);
    for (const QString &path : {dataHome, product, logs}) {
        QFile::setPermissions(path, readOnly | QFileDevice::WriteOwner);
    }

    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(result.errLines), c.errors);
    Messages expected = c.logsExist ? Messages{removing, cannotRemove} : Messages{};
    expected.insert(expected.end(), successfulRun.begin(), successfulRun.end());
    // Nor can the lock file be made there: the update goes on unlocked.
    expected.insert(std::find(expected.begin(), expected.end(), std::string(starting)) + 1, "cannot lock the update");
    // A logs folder that cannot be had or written takes no setup log either.
    expected.insert(std::find(expected.begin(), expected.end(), std::string(status)) + 1,
                    c.logsExist ? cannotCreateSetupLog : setupWithoutLog);
    EXPECT_EQ(messagesOf(result.outLines), expected);
    EXPECT_EQ(awaitChildArguments(app), std::vector<std::string>{"y"});
    EXPECT_EQ(logFiles(), QStringList());
    EXPECT_EQ(QFileInfo::exists(old), c.logsExist);
}

INSTANTIATE_TEST_SUITE_P(UpdaterFaults, LogFolderNotWritable,
                         ::testing::Values(PermissionCase{"LogsFolderReadOnly", true, {noLogFile}},
                                           PermissionCase{"LogsFolderCannotBeMade", false, {noLogsDirectory}}),
                         [](const auto &test) { return std::string(test.param.name); });

// Standard input, output and error closed: the log file gets every line once
// (no line meant for a standard stream ends up in it), the update completes.
TEST_F(UpdaterFaults, StandardStreamsClosed)
{
    Launch launch{.rawArguments = {updaterPath, "--setup=" + arg(setup), "--", arg(app), "z"}};
    launch.streams = Streams::allClosed;
    const Result result = run(launch);
    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(logFileLines()), successfulRun);
    EXPECT_EQ(awaitChildArguments(app), std::vector<std::string>{"z"});
}

// Malformed UTF-8 in every argument, the program name included, and an
// option separator that is itself a malformed byte. The logs show U+FFFD in
// place of each malformed sequence; the relaunched program receives the bytes
// as they came, a leading U+FEFF included.
TEST_F(UpdaterFaults, MalformedUtf8InEveryArgument)
{
    const Result result = run({.rawArguments = {"upd\xff" "ater", "--setup\xff" + arg(setup), "--launchid\xc3" "id\xfe",
                                "console\xff", "\xed\xa0\x80", "--", arg(app), "\xff", "a\xc3(",
                                "--token=\xff\xfe-hidden", "\xf4\x90\x80\x80", "\xef\xbb\xbf" "bom"}});
    expectOrderlyEnd(result);
    // The two stray arguments before "--" are reported.
    EXPECT_EQ(messagesOf(result.outLines), (Messages{overwriting, starting, unknownOptionIgnored, unknownOptionIgnored, status,
                                                     launching, setupOk, changedNothing, status, updateOk, relaunched, exited}));
    EXPECT_EQ(messagesOf(result.errLines), Messages{});
    EXPECT_EQ(logFiles(QStringLiteral("updater-*-id\uFFFD.log")).size(), 1) << logFiles().join(u' ').toStdString();
    EXPECT_EQ(awaitChildArguments(app), (std::vector<std::string>{"\xff", "a\xc3(", "--token=\xff\xfe-hidden",
                                                                  "\xf4\x90\x80\x80", "\xef\xbb\xbf" "bom"}));
    EXPECT_FALSE(result.out.contains("hidden"));
    EXPECT_TRUE(fieldsOf(result.outLines, relaunched).contains(QStringLiteral("a\uFFFD(")))
        << fieldsOf(result.outLines, relaunched).toStdString();
}

} // namespace

namespace {

// The record of a child started as program, a name that need not be UTF-8.
std::optional<ChildRecord> awaitRawRecord(const std::string &program)
{
    std::optional<ChildRecord> record;
    waitFor([&] {
        std::ifstream file(program + ".record", std::ios::binary);
        if (!file) {
            return false;
        }
        record = parseRecord(QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(file), {})));
        return true;
    });
    return record;
}

struct BytesCase {
    const char *name;
    // The setup's file name in bin, and whether it runs.
    std::string setupName;
    bool setupRuns;
    Messages out;
    Messages errors;
    const char *outcome;
    const char *reason;
};

void PrintTo(const BytesCase &c, std::ostream *out)
{
    *out << c.name;
}

class NamesThatAreNoUtf8 : public UpdaterFaults, public ::testing::WithParamInterface<BytesCase> {};

// Latin-1 names, as an older system writes them: the application starts
// again from its program's bytes with its arguments' bytes; a setup path of
// such bytes runs no file, neither the one named nor the one that its text
// (with U+FFFD) would name, and the application comes back unchanged.
TEST_P(NamesThatAreNoUtf8, AreTakenAsBytes)
{
    const BytesCase &c = GetParam();
    const std::string folder = arg(bin);
    const std::string program = folder + "/caf\xe9";
    const std::string setupPath = folder + '/' + c.setupName;
    const std::string textSetup = folder + "/setup\xef\xbf\xbd";
    for (const std::string &name : {program, setupPath, textSetup}) {
        ::unlink(name.c_str());
        ASSERT_EQ(::symlink(childPath.c_str(), name.c_str()), 0) << name;
    }
    const Result result = run({.rawArguments = {updaterPath, "--setup=" + setupPath, "--relaunch-unchanged", "--",
                                                program, "/srv/caf\xe9.txt", "plain"}});
    expectOrderlyEnd(result);
    EXPECT_EQ(messagesOf(result.outLines), c.out);
    EXPECT_EQ(messagesOf(result.errLines), c.errors);
    EXPECT_EQ(::access((setupPath + ".record").c_str(), F_OK) == 0, c.setupRuns);
    EXPECT_NE(::access((textSetup + ".record").c_str(), F_OK), 0);

    const std::optional<ChildRecord> record = awaitRawRecord(program);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->rawArguments, (QList<QByteArray>{"/srv/caf\xe9.txt", "plain"}));
    EXPECT_EQ(record->updateOutcome, QString::fromLatin1(c.outcome));
    EXPECT_EQ(record->updateReason, QString::fromLatin1(c.reason));
    EXPECT_FALSE(record->updateLaunchId.isEmpty());
    EXPECT_TRUE(seesDefaultSigpipe(*record));
    // The log shows the bytes as U+FFFD, as every argument that is no UTF-8.
    EXPECT_TRUE(result.out.contains("caf\xef\xbf\xbd.txt")) << result.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    UpdaterFaults, NamesThatAreNoUtf8,
    // The look at the installation reads the program by its text, which names
    // no file here: no "setup changed nothing".
    ::testing::Values(BytesCase{"Relaunch",
                                "setup",
                                true,
                                {starting, status, launching, setupOk, status, updateOk, relaunched, exited},
                                {},
                                "succeeded",
                                "none"},
                      BytesCase{"Setup",
                                "setup\xe9",
                                false,
                                {starting, status, status, relaunchedUnchanged, exited},
                                {setupNotUtf8, updateFailed},
                                "unchanged",
                                "setup-not-started"}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
