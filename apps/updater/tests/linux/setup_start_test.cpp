// What only Linux shows of the setup's start: a `#!` script as the setup,
// with and without --sha256 (it reads its input; what it and its children
// are given of the checked copy), a setup that the system would not start
// (no execute permission, a noexec mount), and the checked copy: on disk in
// the data folder, unnamed and owner-only, its holes kept, a clone where the
// file system can make one, in memory only where the data folder cannot
// start it, refused with the system's reason on a full disk, and not
// changed by a file that grows while it is read.

#include "child_record.h"
#include "updater_run.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "platform/digest.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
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
    EXPECT_FALSE(files.contains("memfd:") || files.contains("(deleted)")) << files.toStdString();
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

// A tmpfs at target, unmounted again at the end; not mounted where this
// process may not mount (not root).
struct Mount {
    explicit Mount(const QString &target, unsigned long flags = MS_NOEXEC, const char *options = "size=64m")
        : path(QFile::encodeName(target))
    {
        mounted = QDir().mkpath(target) && ::mount("tmpfs", path.constData(), "tmpfs", flags, options) == 0;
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

constexpr qint64 mebibyte = qint64{1} << 20;

// Whether any block of the file at path is shared with another file.
bool sharesBlocks(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    constexpr std::size_t count = 64;
    std::vector<char> space(sizeof(fiemap) + count * sizeof(fiemap_extent));
    auto *const map = reinterpret_cast<fiemap *>(space.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = count;
    const bool mapped = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    ::close(fd);
    return mapped && std::any_of(map->fm_extents, map->fm_extents + map->fm_mapped_extents,
                                 [](const fiemap_extent &extent) { return (extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0; });
}

// A file that the updater holds open with no name, as the checked copy is.
struct HeldCopy {
    qint64 size = 0;
    qint64 allocated = 0;
    dev_t device = 0;
    mode_t mode = 0;
    // On a memory file system (a memory file, or a tmpfs).
    bool inMemory = false;
    // Sharing blocks with another file: a clone.
    bool shared = false;
};

std::vector<HeldCopy> heldCopies(qint64 pid)
{
    std::vector<HeldCopy> copies;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        const QByteArray path = QFile::encodeName(fds.filePath(fd));
        struct stat status {};
        struct statfs volume {};
        if (::stat(path.constData(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 0
            && ::statfs(path.constData(), &volume) == 0) {
            copies.push_back({.size = status.st_size,
                              .allocated = qint64{status.st_blocks} * 512,
                              .device = status.st_dev,
                              .mode = status.st_mode & 07777,
                              .inMemory = volume.f_type == TMPFS_MAGIC,
                              .shared = sharesBlocks(path)});
        }
    }
    return copies;
}

dev_t deviceOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_dev : 0;
}

// A setup file: the test child, then pieces of data or holes, each at the
// offset given (a data piece is a pattern of that many bytes). Executable.
struct Piece {
    qint64 offset;
    qint64 size;
    bool hole;
};

class SetupStartCheckedCopy : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.valid());
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    // The setup, named "setup" so that the child takes its part; its digest
    // taken as it is written.
    QString writeSetup(const std::vector<Piece> &pieces)
    {
        QFile file(setup);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        platform::result<platform::sha256_hash> hash = platform::sha256_hash::start();
        EXPECT_TRUE(hash.has_value());
        const QByteArray child = readFile(childPath);
        EXPECT_TRUE(file.write(child) == child.size() && hash->update(child.data(), std::size_t(child.size())));
        QByteArray buffer(mebibyte, '\0');
        qint64 at = child.size();
        const auto addZeros = [&](qint64 count) {
            buffer.fill('\0');
            for (; count > 0; count -= std::min<qint64>(count, buffer.size())) {
                EXPECT_TRUE(hash->update(buffer.data(), std::size_t(std::min<qint64>(count, buffer.size()))));
            }
        };
        for (const Piece &piece : pieces) {
            EXPECT_GE(piece.offset, at);
            addZeros(piece.offset - at);
            at = piece.offset;
            if (piece.hole) {
                addZeros(piece.size);
                at += piece.size;
                continue;
            }
            for (qsizetype i = 0; i < buffer.size(); ++i) {
                buffer[i] = char(i * 131 % 251 + 1);
            }
            // No two pieces alike, as in a real program.
            for (const qint64 end = at + piece.size; at < end;) {
                const qint64 count = std::min<qint64>(end - at, buffer.size());
                std::memcpy(buffer.data(), &at, sizeof at);
                EXPECT_TRUE(file.seek(at) && file.write(buffer.constData(), count) == count);
                EXPECT_TRUE(hash->update(buffer.data(), std::size_t(count)));
                at += count;
            }
        }
        EXPECT_TRUE(file.resize(at));
        EXPECT_TRUE(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
        size = at;
        const platform::result<platform::sha256_digest> digest = hash->finish();
        EXPECT_TRUE(digest.has_value());
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(digest->data()), qsizetype(digest->size())).toHex());
    }

    // A run with the digest that succeeds, held while the setup runs: the copy
    // that the updater holds meanwhile is taken then, none unless exactly one.
    struct HeldRun {
        Result result;
        std::optional<HeldCopy> copy;
    };
    HeldRun runHeld(const QString &digest)
    {
        const QString release = sandbox.dir + QStringLiteral("/release");
        const std::unique_ptr<RunningUpdater> updater = sandbox.start({
            .arguments = {"--sha256=" + digest, "--setup=" + setup, "--", sandbox.app},
            .environment = {"UPDATER_TEST_CHILD_setup=wait:" + release},
            .timeout = std::chrono::seconds(150),
        });
        std::vector<HeldCopy> copies;
        if (waitForRecord(setup).has_value()) {
            copies = heldCopies(updater->pid());
        }
        writeFile(release, "");
        HeldRun run{.result = updater->finish(), .copy = std::nullopt};
        EXPECT_TRUE(run.result.ended);
        EXPECT_EQ(messagesOf(run.result.entries()), successfulRun());
        EXPECT_EQ(copies.size(), 1u);
        if (copies.size() == 1) {
            run.copy = copies.front();
        }
        return run;
    }

    // The run is refused before anything starts, with found= empty and the reason.
    static void expectRefused(const Result &result, const QString &reason)
    {
        ASSERT_TRUE(result.ended);
        EXPECT_EQ(messagesOf(result.entries()), (Messages{starting, status, digestMismatch, status, updateFailed, exited}));
        const QString fields = fieldsOf(result.entries(), digestMismatch);
        EXPECT_TRUE(fields.endsWith(QStringLiteral(" found= reason=") + reason)) << fields.toStdString();
    }

    static Messages successfulRun()
    {
        return {starting, status, digestVerified, launching, setupOk, changedNothing, status, updateOk, relaunched, exited};
    }

    UpdaterSandbox sandbox{updaterPath, {.child = childPath}};
    const QString folder = sandbox.dir + QStringLiteral("/setups");
    QString setup = folder + QStringLiteral("/setup");
    qint64 size = 0;
};

// A setup of 2 GiB runs from a copy on disk, which the system's cache holds,
// not the updater: the update costs little memory, resident and shared.
TEST_F(SetupStartCheckedCopy, LargeSetupRunsFromACopyOnDiskInLittleMemory)
{
    const QString digest = writeSetup({{.offset = 4 * mebibyte, .size = 2048 * mebibyte, .hole = false}});
    const HeldRun run = runHeld(digest);
    ASSERT_TRUE(run.copy.has_value());
    const HeldCopy &copy = *run.copy;
    EXPECT_EQ(copy.size, size);
    EXPECT_FALSE(copy.inMemory);
    // In the data folder, and only its owner may read and start it.
    EXPECT_EQ(copy.device, deviceOf(sandbox.dataHome));
    EXPECT_EQ(copy.mode, mode_t{0500});
    const qint64 memory = qint64{run.result.peakKilobytes} * 1024 + (copy.inMemory ? copy.allocated : 0);
    EXPECT_GT(run.result.peakKilobytes, 0);
    EXPECT_LE(memory, 64 * mebibyte) << "resident " << run.result.peakKilobytes << " KiB";
}

// Holes are kept: a sparse setup larger than 4 GiB is checked and runs, and
// its copy takes no more room than its data.
TEST_F(SetupStartCheckedCopy, SparseSetupBeyondFourGiBKeepsItsHoles)
{
    const QString digest = writeSetup({{.offset = 2048 * mebibyte, .size = mebibyte, .hole = false},
                                       {.offset = 2049 * mebibyte, .size = 2100 * mebibyte, .hole = true}});
    ASSERT_GT(size, qint64{4} << 30);
    const HeldRun run = runHeld(digest);
    ASSERT_TRUE(run.copy.has_value());
    EXPECT_EQ(run.copy->size, size);
    EXPECT_LT(run.copy->allocated, 64 * mebibyte);
    EXPECT_LT(run.result.peakKilobytes, 64 * 1024);
}

// A data folder that starts no programs (noexec) holds no copy: the copy is
// a sealed memory file then, and the setup runs as well.
TEST_F(SetupStartCheckedCopy, CopyInMemoryWhereTheDataFolderStartsNothing)
{
    const Mount mount(sandbox.product, MS_NOEXEC, "size=64m,mode=0700");
    if (!mount.mounted) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    const QString digest = writeSetup({});
    const HeldRun run = runHeld(digest);
    ASSERT_TRUE(run.copy.has_value());
    EXPECT_TRUE(run.copy->inMemory);
    EXPECT_NE(run.copy->device, deviceOf(sandbox.product));
    EXPECT_EQ(run.copy->size, size);
}

// Runs a system tool quietly; whether it succeeded.
bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start(program, arguments);
    return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// A Btrfs file system in an image file, mounted at target through a loop
// device; none where the tools or the rights are missing.
struct BtrfsMount {
    BtrfsMount(const QString &image, const QString &target)
        : path(target)
    {
        QFile file(image);
        mounted = file.open(QIODevice::WriteOnly) && file.resize(qint64{256} << 20) && (file.close(), true)
                  && QDir().mkpath(target)
                  && runTool(QStringLiteral("mkfs.btrfs"), {QStringLiteral("-q"), image})
                  && runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, target});
    }
    ~BtrfsMount()
    {
        if (mounted) {
            runTool(QStringLiteral("umount"), {path});
        }
    }
    BtrfsMount(const BtrfsMount &) = delete;
    BtrfsMount &operator=(const BtrfsMount &) = delete;

    QString path;
    bool mounted = false;
};

// Where the setup lies on a file system that clones files, in the data
// folder's, the copy is a clone: it shares the setup's blocks, and what was
// hashed is the clone itself. A setup that may not start is refused all the
// same, although its clone could.
TEST_F(SetupStartCheckedCopy, CloneWhereTheFileSystemCanMakeOne)
{
    const BtrfsMount mount(sandbox.dir + QStringLiteral("/btrfs.img"), sandbox.product);
    if (!mount.mounted) {
        GTEST_SKIP() << "no Btrfs can be made and mounted here";
    }
    ASSERT_TRUE(QDir().mkpath(sandbox.product + QStringLiteral("/downloads")));
    setup = sandbox.product + QStringLiteral("/downloads/setup");
    const QString digest = writeSetup({{.offset = 4 * mebibyte, .size = 16 * mebibyte, .hole = false}});
    const HeldRun run = runHeld(digest);
    ASSERT_TRUE(run.copy.has_value());
    EXPECT_EQ(run.copy->size, size);
    EXPECT_EQ(run.copy->device, deviceOf(sandbox.product));
    EXPECT_EQ(run.copy->mode, mode_t{0500});
    EXPECT_TRUE(run.copy->shared);

    // The clone would start where the file itself may not: it is asked first.
    ASSERT_TRUE(QFile::setPermissions(setup, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const Result refused = sandbox.run({
        .arguments = {"--launchid=refused", "--sha256=" + digest, "--setup=" + setup, "--", sandbox.app},
        .launchId = QStringLiteral("refused"),
    });
    ASSERT_TRUE(refused.ended);
    EXPECT_TRUE(fieldsOf(refused.entries(), setupFailed).endsWith(u"reason=Permission denied"))
        << fieldsOf(refused.entries(), setupFailed).toStdString();
}

// No room for the copy: the setup fails to start with the system's reason,
// before anything runs, as a setup that the system would not start.
TEST_F(SetupStartCheckedCopy, FullDiskFailsBeforeTheStart)
{
    const Mount mount(sandbox.product, 0, "size=16m,mode=0700");
    if (!mount.mounted) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    const QString digest = writeSetup({{.offset = 4 * mebibyte, .size = 32 * mebibyte, .hole = false}});
    const Result result = sandbox.run({.arguments = {"--sha256=" + digest, "--setup=" + setup, "--", sandbox.app}});
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(messagesOf(result.entries()), (Messages{starting, status, launching, setupFailed, status, updateFailed, exited}));
    const QString fields = fieldsOf(result.entries(), setupFailed);
    EXPECT_TRUE(fields.contains(QStringLiteral(" error=FailedToStart reason=")) && fields.endsWith(u"No space left on device"))
        << fields.toStdString();
    EXPECT_FALSE(readRecord(setup).has_value());
}

// A file that grows while it is read is not followed beyond the size it had
// when it was opened.
TEST_F(SetupStartCheckedCopy, FileThatGrowsWhileReadIsRefused)
{
    writeSetup({{.offset = 4 * mebibyte, .size = 60 * mebibyte, .hole = true}});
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
