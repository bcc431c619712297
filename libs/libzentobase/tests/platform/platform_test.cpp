// The platform layer on the system at hand: the executable's path, the
// debugger services without a debugger, the log file opened through it, the
// console attachment where the process keeps its parent's streams, the update
// lock and the record's file operations, process identities and inheritance.

#include "test_support/capture_hook.h"

#include "flog/call_site.h"
#include "flog/entry.h"
#include "flog/hooks.h"
#include "flog/detail/debugger_text.h"
#include "flog/logger.h"
#include "platform/standard_streams.h"
#include "platform/debugging.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/program_start.h"
#include "platform/unicode.h"
#include "platform/unique_handle.h"
#include "platform/update_lock.h"
#include "utils/console.h"
#include "utils/debugger.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Outside ASCII and outside every ANSI code page at once, so that a path or a
// text that takes a detour through an 8-bit API cannot survive.
const std::string nonAscii = "Grüße € 日本 😀";
const std::u16string nonAsciiUtf16 = u"Grüße € 日本 😀";

fs::path utf8Path(const std::string &text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

TEST(Platform, ExecutablePathIsThisProgram)
{
    const fs::path path = utf8Path(platform::executable_path().value_or(std::string()));
    EXPECT_TRUE(path.is_absolute()) << path;
    EXPECT_TRUE(fs::exists(path)) << path;
#if defined(_WIN32)
    EXPECT_EQ(path.filename(), "platform_tests.exe") << path;
#else
    EXPECT_EQ(path.filename(), "platform_tests") << path;
#endif
}

// This process is among the processes, with its own program.
TEST(Platform, ProcessListHoldsThisProgram)
{
    const auto processes = platform::list_processes();
    ASSERT_TRUE(processes.has_value());
    const auto own = std::ranges::find(*processes, static_cast<std::uint32_t>(QCoreApplication::applicationPid()),
                                       &platform::running_process::pid);
    ASSERT_NE(own, processes->end());
    std::error_code error;
    const fs::path self = utf8Path(platform::executable_path().value_or(std::string()));
    EXPECT_TRUE(fs::equivalent(utf8Path(own->utf8_program), self, error)) << own->utf8_program;
}

// A file's identity stays while nothing touches it, and changes when the file
// is written in place or another one takes its name with the same bytes.
TEST(Platform, FileIdentityTellsAChangedFile)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QString::fromStdString(nonAscii));
    const auto write = [](const QString &file, QIODevice::OpenMode mode) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | mode));
        out.write("content");
    };
    write(path, QIODevice::Truncate);
    const std::string utf8 = path.toStdString();
    const auto first = platform::read_file_identity(utf8);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size, 7U);
    // A plain file has no version resource.
    EXPECT_EQ(first->version, "");
    EXPECT_EQ(platform::read_file_identity(utf8).value_or(platform::file_identity{}), *first);

    write(path, QIODevice::Append);
    const auto appended = platform::read_file_identity(utf8);
    ASSERT_TRUE(appended.has_value());
    EXPECT_EQ(appended->file_id, first->file_id);
    EXPECT_EQ(appended->size, 14U);

    const QString beside = path + QStringLiteral(".new");
    write(beside, QIODevice::Truncate);
    write(beside, QIODevice::Append);
    std::error_code error;
    fs::rename(utf8Path(beside.toStdString()), utf8Path(utf8), error);
    ASSERT_FALSE(error) << error.message();
    const auto replaced = platform::read_file_identity(utf8);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->size, appended->size);
    EXPECT_NE(replaced->file_id, appended->file_id);
    EXPECT_NE(*replaced, *appended);

    EXPECT_FALSE(platform::read_file_identity(utf8 + ".missing").has_value());
}

TEST(Platform, DebuggerTextIsOneUtf16Line)
{
    flog::entry e(__FILE__, __LINE__, FLOG_FUNCTION, flog::level::info, nullptr);
    e << "to the debugger " + nonAscii << flog::field("path", "C:\\Users\\" + nonAscii);
    const std::u16string text = flog::detail::debugger_text(e, false);

    EXPECT_TRUE(text.starts_with(u"INFO"));
    EXPECT_TRUE(text.ends_with(u'\n'));
    EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 1);
    EXPECT_EQ(text.find(u'\r'), std::u16string::npos);
    EXPECT_NE(text.find(u"to the debugger " + nonAsciiUtf16), std::u16string::npos);
    EXPECT_NE(text.find(u"path=C:\\Users\\" + nonAsciiUtf16), std::u16string::npos);
}

// Without a debugger the break must not end the process, and the debugger
// output goes nowhere without failing.
TEST(Platform, DebuggerServicesWithoutADebugger)
{
    ASSERT_FALSE(platform::debugger_present());
    utils::breakIntoDebugger();
    windebug_outputhook hook;
    FLOG_INFO(hook) << "no debugger is listening " << nonAscii;
    platform::enable_safe_search_mode();
    SUCCEED() << "still running";
}

// The log file is opened by its UTF-8 name, appended to, and written in the
// system's text mode.
TEST(Platform, FileHookWritesUnderANonAsciiName)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string name = "log " + nonAscii + ".log";
    const fs::path path = utf8Path(dir.path().toStdString()) / utf8Path(name);
    const std::u8string utf8 = path.u8string();
    for (int run = 0; run < 2; ++run) {
        flog::file_hook hook(std::string(utf8.begin(), utf8.end()));
        FLOG_INFO(hook) << "file line " << nonAscii;
    }
    const QStringList names = QDir(dir.path()).entryList(QDir::Files);
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names.front().toStdString(), name);

    QFile file(QString::fromStdU16String(path.u16string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_EQ(content.count(QByteArray::fromStdString("file line " + nonAscii)), 2) << content.toStdString();
#if defined(_WIN32)
    EXPECT_EQ(content.count("\r\n"), content.count('\n')) << content.toStdString();
#else
    EXPECT_EQ(content.count('\r'), 0) << content.toStdString();
#endif
    EXPECT_TRUE(content.endsWith('\n'));
}

// Folders opened one level at a time, with paths of 260 characters and more
// (Windows reaches them in the long form): made where missing, the log file
// opened, listed and removed inside the last one, and a held program file
// there read; a name that would leave its folder is refused.
TEST(Platform, FoldersAndFilesBeyondTheShortPathLimit)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    platform::folder_handle folder =
        platform::open_folder(dir.path().toStdString()).value_or(platform::folder_handle());
    ASSERT_TRUE(folder.is_open());
    std::string expected_path = dir.path().toStdString();
    for (const char letter : {'a', 'b', 'c'}) {
        const std::string name = std::string(90, letter) + ' ' + nonAscii;
        folder = platform::open_private_folder(folder, name).value_or(platform::folder_handle());
        ASSERT_TRUE(folder.is_open()) << name;
        expected_path += '/' + name;
    }
    EXPECT_EQ(folder.utf8_path(), expected_path);
    EXPECT_GT(expected_path.size(), 300u);

    const std::string name = "run " + nonAscii + ".log";
    {
        flog::file_hook hook(folder, name);
        FLOG_INFO(hook) << "deep line";
    }
    const auto listed = platform::list_files(folder, [](std::string_view) { return true; });
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().utf8_name, name);
    QFile file(QString::fromStdString(expected_path + '/' + name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("deep line"));
    file.close();

    {
        auto reader = platform::open_program_file(expected_path + '/' + name);
        ASSERT_TRUE(reader.has_value());
        EXPECT_GT(reader->size(), 4u);
        const platform::result<std::span<const char>> first = reader->read(4);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(std::string(first->data(), first->size()), "DEBU");
        EXPECT_TRUE(reader->hold().has_value());
    }

    for (const std::string &outside : {std::string(".."), std::string("../x.log"), std::string("a/b"), std::string()}) {
        EXPECT_FALSE(platform::open_private_folder(folder, outside).has_value()) << outside;
        EXPECT_FALSE(platform::remove_file(folder, outside).has_value()) << outside;
        EXPECT_FALSE(platform::open_log_file(folder, outside).has_value()) << outside;
    }
    EXPECT_TRUE(platform::remove_file(folder, name).has_value());
    EXPECT_FALSE(file.exists());
    EXPECT_TRUE(platform::list_files(folder, [](std::string_view) { return true; })->empty());
}

// Whether standard output and error lead to one place, which decides if a
// line torn on one is finished before the other writes: the same file by
// two descriptors is one, two files are not.
TEST(Platform, SameOutputTellsOneFileFromTwo)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile first(dir.filePath(QStringLiteral("first")));
    QFile second(dir.filePath(QStringLiteral("second")));
    QFile again(first.fileName());
    ASSERT_TRUE(first.open(QIODevice::WriteOnly) && second.open(QIODevice::WriteOnly)
                && again.open(QIODevice::Append));
    EXPECT_TRUE(platform::same_output(first.handle(), first.handle()));
    EXPECT_TRUE(platform::same_output(first.handle(), again.handle()));
    EXPECT_FALSE(platform::same_output(first.handle(), second.handle()));
    EXPECT_FALSE(platform::same_output(first.handle(), -1));
}

#if !defined(_WIN32)
// A link at a folder's name is not followed, whether it leads to a folder or
// a file; the folder it leads to stays as it was.
TEST(Platform, FolderLinksAreNotFollowed)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("target")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("target")), dir.filePath(QStringLiteral("to-folder"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("dangling"))));
    const auto parent = platform::open_folder(dir.path().toStdString());
    ASSERT_TRUE(parent.has_value());
    for (const char *name : {"to-folder", "dangling"}) {
        EXPECT_FALSE(platform::open_private_folder(*parent, name).has_value()) << name;
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    EXPECT_TRUE(platform::open_private_folder(*parent, "target").has_value());
}
#endif

// A file replaced as a whole: the new content whole, a leftover temporary file
// of a killed writer no obstacle, nothing left beside it; read back only
// within the limit.
TEST(Platform, ReplacedFileIsReadBackWhole)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto folder = platform::open_folder(dir.path().toStdString());
    ASSERT_TRUE(folder.has_value());
    {
        QFile stale(dir.filePath(QStringLiteral(".record.json.tmp")));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("half");
    }
    for (const std::string text : {"first", "second, longer", ""}) {
        ASSERT_TRUE(platform::replace_file(*folder, "record.json", text).has_value());
        const auto read = platform::read_file(*folder, "record.json", 64);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, text);
    }
    ASSERT_TRUE(platform::replace_file(*folder, "record.json", "0123456789").has_value());
    EXPECT_FALSE(platform::read_file(*folder, "record.json", 9).has_value());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("record.json")});
    for (const char *name : {"", "..", "a/b"}) {
        EXPECT_FALSE(platform::replace_file(*folder, name, "x").has_value()) << name;
        EXPECT_FALSE(platform::read_file(*folder, name, 64).has_value()) << name;
    }
    EXPECT_FALSE(platform::read_file(*folder, "missing.json", 64).has_value());
}

#if !defined(_WIN32)
// A link in the file's place is replaced itself, never written or read
// through; the file is the user's alone whatever the umask.
TEST(Platform, ReplacedFileTakesThePlaceOfALink)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("target"));
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    ASSERT_TRUE(QFile::link(target, dir.filePath(QStringLiteral("record.json"))));
    const auto folder = platform::open_folder(dir.path().toStdString());
    ASSERT_TRUE(folder.has_value());
    EXPECT_FALSE(platform::read_file(*folder, "record.json", 64).has_value());

    const mode_t previous = ::umask(0);
    const auto replaced = platform::replace_file(*folder, "record.json", "new");
    ::umask(previous);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_FALSE(QFileInfo(dir.filePath(QStringLiteral("record.json"))).isSymLink());
    EXPECT_EQ(QFile::permissions(dir.filePath(QStringLiteral("record.json")))
                  & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept");
}
#endif

#if !defined(_WIN32)
// A Linux program keeps its parent's streams: nothing is attached, nothing
// logged, whichever console is asked for.
TEST(Platform, ConsoleAttachmentLeavesTheStreamsAlone)
{
    for (const platform::console_request request :
         {platform::console_request::attach_to_parent, platform::console_request::create_new}) {
        const platform::console_attachment attachment = platform::attach_console(request);
        EXPECT_EQ(attachment.outcome, platform::console_attachment::result::not_supported);
    }
    std::vector<flog::testing::captured_entry> captured;
    flog::global_logger.set_level(flog::level::debug);
    flog::global_logger.add_hook(std::make_unique<flog::testing::capture_hook>(captured));
    utils::attachOrCreateConsole(false);
    utils::attachOrCreateConsole(true);
    flog::global_logger.remove_all_hooks();
    EXPECT_TRUE(captured.empty());
}
#endif

// Every handle is closed exactly once, by its last owner.
struct counted_traits {
    static inline std::vector<std::intptr_t> closed;
    static void close(std::intptr_t native) noexcept { closed.push_back(native); }
};

TEST(Platform, HandleIsClosedOnceByItsLastOwner)
{
    using handle = platform::unique_handle<counted_traits>;
    counted_traits::closed.clear();
    {
        handle first(3);
        handle second(std::move(first));
        EXPECT_FALSE(first.is_open());
        handle third(5);
        third = std::move(second);
        EXPECT_EQ(counted_traits::closed, std::vector<std::intptr_t>{5});
        third.reset(7);
        handle given_up(9);
        EXPECT_EQ(given_up.release(), 9);
        EXPECT_EQ(third.native(), 7);
    }
    EXPECT_EQ(counted_traits::closed, (std::vector<std::intptr_t>{5, 3, 7}));
}

// One update at a time: while a lock is held, another taker (another thread,
// as another process would) finds it held; once its owner is gone it is free.
TEST(Platform, UpdateLockIsHeldUntilItsOwnerEnds)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto folder = platform::open_folder(dir.path().toStdString());
    ASSERT_TRUE(folder.has_value());
    // Whether another taker got it; nothing when the system refused.
    const auto taken_elsewhere = [&folder] {
        std::optional<bool> acquired;
        std::thread([&] {
            const platform::result<platform::update_lock> lock = platform::acquire_update_lock(*folder);
            if (lock) {
                acquired = lock->is_open();
            }
        }).join();
        return acquired;
    };

    platform::result<platform::update_lock> held = platform::acquire_update_lock(*folder);
    ASSERT_TRUE(held.has_value()) << held.error();
    ASSERT_TRUE(held->is_open());
    platform::update_lock moved = std::move(*held);
    EXPECT_EQ(taken_elsewhere(), std::optional<bool>(false));
    moved.reset();
    EXPECT_EQ(taken_elsewhere(), std::optional<bool>(true));

    const platform::result<platform::update_lock> no_folder = platform::acquire_update_lock(platform::folder_handle());
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_NE(no_folder.error(), 0u);
}

// A reader asks whether the lock is held without making its file, and
// without taking it from a holder (another thread, as another process).
TEST(Platform, UpdateLockIsAskedAboutWithoutChangingIt)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto folder = platform::open_folder(dir.path().toStdString());
    ASSERT_TRUE(folder.has_value());
    const auto held_elsewhere = [&folder] {
        std::optional<bool> held;
        std::thread([&] {
            const platform::result<bool> asked = platform::update_lock_held(*folder);
            if (asked) {
                held = *asked;
            }
        }).join();
        return held;
    };
    EXPECT_EQ(held_elsewhere(), std::optional<bool>(false));
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    platform::result<platform::update_lock> lock = platform::acquire_update_lock(*folder);
    ASSERT_TRUE(lock.has_value() && lock->is_open());
    EXPECT_EQ(held_elsewhere(), std::optional<bool>(true));
    EXPECT_EQ(held_elsewhere(), std::optional<bool>(true));
    lock->reset();
    EXPECT_EQ(held_elsewhere(), std::optional<bool>(false));
    EXPECT_FALSE(platform::update_lock_held(platform::folder_handle()).has_value());
}

// A process is told apart from a later one with its id by its start; one
// that has ended is no longer alive, also before it is waited for (Linux).
TEST(Platform, ProcessIdentityTellsAReusedIdApart)
{
#if defined(_WIN32)
    const auto self = static_cast<std::uint32_t>(GetCurrentProcessId());
#else
    const auto self = static_cast<std::uint32_t>(::getpid());
#endif
    const platform::result<platform::process_identity> identity = platform::identify_process(self);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->pid, self);
    EXPECT_FALSE(identity->start.empty());
    EXPECT_EQ(platform::identify_process(self)->start, identity->start);
    EXPECT_TRUE(platform::process_alive(*identity));
    EXPECT_FALSE(platform::process_alive({self, identity->start + "0"}));
    EXPECT_FALSE(platform::process_alive({0, identity->start}));
    EXPECT_FALSE(platform::identify_process(0).has_value());
#if !defined(_WIN32)
    const platform::result<platform::process_handle> handle = platform::open_process(self);
    ASSERT_TRUE(handle.has_value() && handle->is_open());
    EXPECT_EQ(platform::process_id(*handle).value_or(0), self);
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const platform::result<platform::process_identity> ended =
        platform::identify_process(static_cast<std::uint32_t>(child));
    // Ended and not yet waited for: its id is still its own.
    while (ended && platform::process_alive(*ended)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ended.has_value());
    EXPECT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(platform::identify_process(static_cast<std::uint32_t>(child)).has_value());
#endif
}

// A file written over in place holds the new bytes alone, longer or shorter;
// a link there is refused, and so is a missing file.
TEST(Platform, OverwrittenFileHoldsTheNewBytes)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto folder = platform::open_folder(dir.path().toStdString());
    ASSERT_TRUE(folder.has_value());
    ASSERT_TRUE(platform::replace_file(*folder, "record.json", "first").has_value());
    for (const std::string text : {"second, longer", "third", ""}) {
        ASSERT_TRUE(platform::overwrite_file(*folder, "record.json", text).has_value());
        EXPECT_EQ(platform::read_file(*folder, "record.json", 64).value_or("?"), text);
    }
    EXPECT_FALSE(platform::overwrite_file(*folder, "missing.json", "x").has_value());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing.json"))));
#if !defined(_WIN32)
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("record.json")), dir.filePath(QStringLiteral("link.json"))));
    EXPECT_FALSE(platform::overwrite_file(*folder, "link.json", "through").has_value());
    EXPECT_EQ(platform::read_file(*folder, "record.json", 64).value_or("?"), "");
#endif
}

#if !defined(_WIN32)
// On a full disk the new bytes go where the old ones were; what needs more
// room than there is fails before anything changes.
TEST(Platform, OverwriteOnAFullDiskChangesAllOrNothing)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray mountPoint = QFile::encodeName(dir.path());
    if (::geteuid() != 0 || ::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    const std::unique_ptr<const char, std::function<void(const char *)>> unmount(
        mountPoint.constData(), [](const char *path) { ::umount2(path, MNT_DETACH); });
    const auto folder = platform::open_folder(dir.path().toStdString());
    ASSERT_TRUE(folder.has_value());
    ASSERT_TRUE(platform::replace_file(*folder, "record.json", std::string(100, 'a')).has_value());
    {
        QFile filler(dir.filePath(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
    }
    const std::string longer(300, 'b');
    EXPECT_FALSE(platform::replace_file(*folder, "record.json", longer).has_value());
    ASSERT_TRUE(platform::overwrite_file(*folder, "record.json", longer).has_value());
    EXPECT_EQ(platform::read_file(*folder, "record.json", 1024).value_or("?"), longer);
    EXPECT_FALSE(platform::overwrite_file(*folder, "record.json", std::string(32 * 1024, 'c')).has_value());
    EXPECT_EQ(platform::read_file(*folder, "record.json", 64 * 1024).value_or("?"), longer);
}

// What a process inherited beyond the standard three stays its own: its
// children do not get it.
TEST(Platform, InheritedDescriptorsAreKeptFromChildren)
{
    const int inherited = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inherited, 3);
    ASSERT_EQ(::fcntl(inherited, F_GETFD) & FD_CLOEXEC, 0);
    const int standard = ::fcntl(STDERR_FILENO, F_GETFD);
    platform::keep_inherited_handles();
    EXPECT_NE(::fcntl(inherited, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::fcntl(STDERR_FILENO, F_GETFD), standard);
    ::close(inherited);
}

// A reader's folder is opened as it stands: never made, its mode unchanged,
// a link refused.
TEST(Platform, ExistingFolderIsOpenedAsItStands)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto parent = platform::open_folder(dir.path().toStdString());
    ASSERT_TRUE(parent.has_value());
    EXPECT_FALSE(platform::open_existing_folder(*parent, "product").has_value());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("product"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("product")));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("product"))).constData(), 0750), 0);
    EXPECT_TRUE(platform::open_existing_folder(*parent, "product").has_value());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(QStringLiteral("product"))).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0750u);
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("product")), dir.filePath(QStringLiteral("link"))));
    EXPECT_FALSE(platform::open_existing_folder(*parent, "link").has_value());
}
#endif

TEST(PlatformUnicode, MalformedUtf8BecomesReplacementCharacters)
{
    const std::vector<std::pair<std::string, std::u16string>> cases = {
        {"", u""},
        {"plain", u"plain"},
        {"\xC3\xBC\xE6\x97\xA5\xF0\x9F\x98\x80", u"\u00FC\u65E5\U0001F600"},
        {"\xFF", u"\uFFFD"},
        {"\x80x", u"\uFFFDx"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong lead bytes are never valid
        {"\xE0\x80\xAF", u"\uFFFD"},             // overlong three-byte form
        {"\xED\xA0\x80", u"\uFFFD"},             // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},         // beyond U+10FFFF
        {"\xE6\x97", u"\uFFFD"},                 // cut short at the end
        {"\xE6\x97x", u"\uFFFDx"},               // cut short before a plain character
        {"\xF0\x9F\x98", u"\uFFFD"},
    };
    for (const auto &[utf8, utf16] : cases) {
        EXPECT_EQ(platform::utf16_from_utf8(utf8), utf16) << utf8;
    }
}

} // namespace
