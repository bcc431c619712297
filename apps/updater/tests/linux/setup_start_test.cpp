// What only Linux shows of the setup's start: a `#!` script as the setup,
// with and without --sha256 (it reads its input; what it and its children
// are given of the checked copy), a setup that the system would not start
// (no execute permission, a noexec mount), and the bounds of the checked
// copy (a file larger than the bound, a file that grows while it is read).

#include "child_record.h"
#include "updater_run.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace updater_test;
using Messages = std::vector<std::string>;

const QString updaterPath = QStringLiteral(UPDATER_PATH);
const QString childPath = QStringLiteral(UPDATER_TEST_CHILD);

QString digestOf(const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
}

class SetupStartLinux : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_TRUE(sandbox.valid()); }

    QStringList digestOption(const QString &program) const
    {
        return GetParam() ? QStringList{QStringLiteral("--sha256=") + digestOf(program)} : QStringList();
    }

    UpdaterSandbox sandbox{updaterPath, {.child = childPath}};
};

// A shell script that asks a question, as console installers do: it gets the
// end of its input. Its children get no descriptor of the checked copy, so
// that nothing it leaves running keeps that copy in memory.
TEST_P(SetupStartLinux, ScriptThatReadsItsInput)
{
    const QString script = sandbox.bin + QStringLiteral("/setup.sh");
    const QString record = sandbox.dir + QStringLiteral("/script-record");
    const QString childFiles = sandbox.dir + QStringLiteral("/child-files");
    ASSERT_TRUE(writeFile(script, "#!/bin/sh\n"
                                  "read answer\n"
                                  "echo \"read=$? name=$0\" > '" + record.toUtf8() + "'\n"
                                  "ls -l /proc/self/fd/ > '" + childFiles.toUtf8() + "'\n"));
    ASSERT_TRUE(QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner));

    const std::unique_ptr<RunningUpdater> updater = sandbox.start({
        .arguments = digestOption(script) + QStringList{"--setup=" + script, "--", sandbox.app},
        .timeout = std::chrono::seconds(60),
    });
    const qint64 pid = updater->pid();
    const Result result = updater->finish();
    ASSERT_TRUE(result.ended) << "the setup waits for its input";
    Messages expected{starting, status};
    if (GetParam()) {
        expected.emplace_back(digestVerified);
    }
    expected.insert(expected.end(), {launching, setupOk, changedNothing, status, updateOk, relaunched, exited});
    EXPECT_EQ(messagesOf(result.entries()), expected);

    const QString text = QString::fromUtf8(readFile(record)).trimmed();
    // read ends with 1 at the end of its input.
    EXPECT_TRUE(text.startsWith(u"read=1 ")) << text.toStdString();
    // With the digest the interpreter reads the copy through the updater's
    // own descriptor of it.
    const QString name = text.section(QStringLiteral("name="), 1);
    if (GetParam()) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^/proc/%1/fd/\\d+$").arg(pid)).match(name).hasMatch())
            << name.toStdString();
    } else {
        EXPECT_EQ(name, script);
    }
    const QByteArray files = readFile(childFiles);
    EXPECT_FALSE(files.isEmpty());
    EXPECT_FALSE(files.contains("memfd:")) << files.toStdString();
}

struct Unstartable {
    const char *name;
    // On a file system mounted noexec, or else without execute permission.
    bool noexecMount;
};

void PrintTo(const Unstartable &c, std::ostream *out)
{
    *out << c.name;
}

// Unmounts what it mounted.
struct Mount {
    explicit Mount(const QString &target)
        : path(QFile::encodeName(target))
    {
        mounted = QDir().mkpath(target)
                  && ::mount("tmpfs", path.constData(), "tmpfs", MS_NOEXEC, "size=64m") == 0;
    }
    ~Mount()
    {
        if (mounted) {
            ::umount(path.constData());
        }
    }
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;

    QByteArray path;
    bool mounted = false;
};

class SetupStartUnstartable : public testing::TestWithParam<std::tuple<Unstartable, bool>> {
protected:
    void SetUp() override { ASSERT_TRUE(sandbox.valid()); }
    UpdaterSandbox sandbox{updaterPath, {.child = childPath}};
};

// What the system refuses to start is refused with the digest too, and in
// the same words: the copy that would run is not made.
TEST_P(SetupStartUnstartable, FailsToStartAsWithoutTheDigest)
{
    const auto &[kind, checked] = GetParam();
    const QString folder = sandbox.dir + QStringLiteral("/setups");
    std::optional<Mount> mount;
    if (kind.noexecMount && !mount.emplace(folder).mounted) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString setup = folder + QStringLiteral("/setup");
    ASSERT_TRUE(QFile::copy(childPath, setup));
    const auto executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                            | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(setup, kind.noexecMount ? executable : QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    QStringList arguments{"--relaunch-unchanged", "--setup=" + setup, "--", sandbox.app};
    if (checked) {
        arguments.prepend(QStringLiteral("--sha256=") + digestOf(childPath));
    }
    const Result result = sandbox.run({.arguments = arguments});
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(messagesOf(result.entries()),
              (Messages{starting, status, launching, setupFailed, status, updateFailed, relaunchedUnchanged, exited}));
    const QString fields = fieldsOf(result.entries(), setupFailed);
    EXPECT_TRUE(fields.contains(QStringLiteral(" error=FailedToStart reason=")) && fields.endsWith(u"Permission denied"))
        << fields.toStdString();
    EXPECT_FALSE(readRecord(setup).has_value());
    EXPECT_TRUE(waitForRecord(sandbox.app).has_value());
}

INSTANTIATE_TEST_SUITE_P(Updater, SetupStartUnstartable,
                         testing::Combine(testing::Values(Unstartable{"NotExecutable", false},
                                                          Unstartable{"OnNoexecMount", true}),
                                          testing::Bool()),
                         [](const auto &param) {
                             return std::string(std::get<0>(param.param).name)
                                    + (std::get<1>(param.param) ? "WithDigest" : "Plain");
                         });

class SetupStartCheckedCopy : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sandbox.valid()); }

    // A setup file of size bytes that takes no room (a hole), executable.
    QString sparseSetup(qint64 size)
    {
        const QString path = sandbox.bin + QStringLiteral("/big-setup");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
        EXPECT_TRUE(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
        return path;
    }

    // The run is refused before anything starts, with found= empty and the reason.
    static void expectRefused(const Result &result, const QString &reason)
    {
        ASSERT_TRUE(result.ended);
        EXPECT_EQ(messagesOf(result.entries()), (Messages{starting, status, digestMismatch, status, updateFailed, exited}));
        const QString fields = fieldsOf(result.entries(), digestMismatch);
        EXPECT_TRUE(fields.endsWith(QStringLiteral(" found= reason=") + reason)) << fields.toStdString();
    }

    UpdaterSandbox sandbox{updaterPath, {.child = childPath}};
};

// Beyond the bound nothing is read: the refusal costs no memory.
TEST_F(SetupStartCheckedCopy, FileLargerThanTheBoundIsRefusedUnread)
{
    const QString setup = sparseSetup((qint64{4} << 30) + 1);
    const Result result = sandbox.run({.arguments = {"--setup=" + setup, "--sha256=" + QString(64, u'0'), "--"}});
    expectRefused(result, QStringLiteral("file larger than 4 GiB"));
    EXPECT_GT(result.peakKilobytes, 0);
    EXPECT_LT(result.peakKilobytes, 256 * 1024);
}

// A file that grows while it is read is not followed beyond the size it had
// when it was opened.
TEST_F(SetupStartCheckedCopy, FileThatGrowsWhileReadIsRefused)
{
    const QString setup = sparseSetup(qint64{64} << 20);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        QFile file(setup);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            return;
        }
        while (!stop.load()) {
            file.write("x", 1);
        }
    });
    const Result result = sandbox.run({.arguments = {"--setup=" + setup, "--sha256=" + QString(64, u'0'), "--"}});
    stop = true;
    writer.join();
    expectRefused(result, QStringLiteral("file changed while read"));
}

INSTANTIATE_TEST_SUITE_P(Updater, SetupStartLinux, testing::Bool(), [](const testing::TestParamInfo<bool> &param) {
    return std::string(param.param ? "WithDigest" : "Plain");
});

} // namespace
