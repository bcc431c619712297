// The concrete output hooks: log file, standard output and error, debugger output.

#include "flog/call_site.h"
#include "flog/logger.h"
#include "flog/exception.h"
#include "flog/hooks.h"
#include "flog/detail/debugger_text.h"
#include "test_support/capture_hook.h"
#include "test_support/files.h"
#include "test_support/log_lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#if defined(__linux__)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

#include <csignal>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Lines of a captured standard stream; the capture reads them back with plain
// line feeds on every system.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> banner()
{
    const std::string rule(61, '=');
    const std::string func = "func=flog::file_hook::file_hook";
    return {"DEBU" + std::string(56, ' ') + func, "DEBU " + rule + " " + func,
            "DEBU === Launching of a new instance" + std::string(24, ' ') + func, "DEBU " + rule + " " + func};
}

// Something planted at the log path before the hook opens it.
struct planted {
    const char *name;
    std::function<bool(const QString &)> plant;
};

class FlogFileHook : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // A name with a space and characters outside ASCII, given as UTF-8.
    std::string path = dir.filePath(QStringLiteral("run log \u00FC\u65E5.log")).toStdString();
    // A file that a planted link may lead to; the hook must leave it alone.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));

    // Plants each case at a log path in turn: the hook refuses it and writes nothing anywhere.
    void expectRefused(const std::vector<planted> &cases) const
    {
        ASSERT_TRUE(test_support::writeFile(elsewhere, "someone else's file\n"));
        for (const planted &c : cases) {
            SCOPED_TRACE(c.name);
            const QString at = dir.filePath(QStringLiteral("planted.log"));
            ASSERT_TRUE(c.plant(at));
            EXPECT_THROW(flog::file_hook hook(at.toStdString()), flog::exception);
            EXPECT_EQ(test_support::readFile(elsewhere).toStdString(), "someone else's file\n");
            ASSERT_TRUE(QFile::remove(at) || QDir().rmdir(at));
        }
    }

    std::vector<std::string> file_lines() const
    {
        return test_support::textLines(test_support::readFile(QString::fromStdString(path)), "log file");
    }

    std::vector<std::string> logged_lines() const
    {
        std::vector<std::string> result;
        for (const std::string &line : file_lines()) {
            result.push_back(test_support::withoutTime(line));
        }
        return result;
    }
};

TEST_F(FlogFileHook, NewFileStartsWithTheBannerAndKeepsTheHooksThreshold)
{
    {
        flog::file_hook hook(path);
        EXPECT_EQ(hook.level(), flog::level::info);
        FLOG_DEBUG(hook) << "below the threshold";
        FLOG_INFO(hook) << "written";
    }
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("run log \u00FC\u65E5.log"))));
    const std::vector<std::string> lines = logged_lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), banner());
    EXPECT_TRUE(lines[4].starts_with("INFO written" + std::string(48, ' ') + "func=")) << lines[4];
    EXPECT_TRUE(lines[4].ends_with("::TestBody")) << lines[4];
}

TEST_F(FlogFileHook, ReopeningAppendsAfterTheEarlierContent)
{
    ASSERT_TRUE(test_support::writeFile(QString::fromStdString(path),
                                        "earlier content" + QByteArray(test_support::lineEnd)));
    {
        flog::file_hook first(path);
        FLOG_WARNING(first) << "one";
    }
    {
        flog::file_hook second(path);
        FLOG_WARNING(second) << "two";
    }
    const std::vector<std::string> lines = file_lines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "earlier content");
    EXPECT_EQ(test_support::withoutTime(lines[1]), banner()[0]);
    EXPECT_TRUE(lines[5].starts_with("WARN[")) << lines[5];
    EXPECT_EQ(test_support::withoutTime(lines[6]), banner()[0]);
    EXPECT_TRUE(lines[10].starts_with("WARN[")) << lines[10];
    EXPECT_NE(lines[10].find(" two "), std::string::npos);
}

// For each descriptor of the process that is open on the file: whether a child
// process would inherit it.
std::vector<bool> inherited_descriptors_on(const QString &file)
{
    std::vector<bool> inherited;
#if defined(_WIN32)
    // The runtime hands out the lowest free descriptor, so every one below a
    // fresh probe is open; the probe also tells which file is the log file.
    const int probe = ::_wopen(reinterpret_cast<const wchar_t *>(file.utf16()), _O_RDONLY);
    EXPECT_GE(probe, 0);
    const auto identity = [](int fd) {
        BY_HANDLE_FILE_INFORMATION info{};
        const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
        if (::GetFileType(handle) != FILE_TYPE_DISK || ::GetFileInformationByHandle(handle, &info) == 0) {
            return std::tuple<DWORD, DWORD, DWORD>{};
        }
        return std::tuple{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    };
    const auto target = identity(probe);
    EXPECT_NE(target, (std::tuple<DWORD, DWORD, DWORD>{}));
    for (int fd = 0; fd < probe; ++fd) {
        if (identity(fd) != target) {
            continue;
        }
        DWORD flags = 0;
        EXPECT_NE(::GetHandleInformation(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &flags), 0);
        inherited.push_back((flags & HANDLE_FLAG_INHERIT) != 0);
    }
    ::_close(probe);
#else
    const QString target = QFileInfo(file).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(fds.filePath(name)).symLinkTarget() == target) {
            inherited.push_back((::fcntl(name.toInt(), F_GETFD) & FD_CLOEXEC) == 0);
        }
    }
#endif
    return inherited;
}

// The log file stays the program's own: the setup program and the relaunched
// application must not inherit it.
TEST_F(FlogFileHook, FileIsNotInheritedByChildProcesses)
{
    const flog::file_hook hook(path);
    EXPECT_EQ(inherited_descriptors_on(QString::fromStdString(path)), std::vector<bool>{false});
}

TEST_F(FlogFileHook, MissingDirectoryThrowsWithTheFilenameAndCreatesNothing)
{
    const std::string missing = dir.filePath(QStringLiteral("no such dir/x.log")).toStdString();
    try {
        flog::file_hook hook(missing);
        FAIL() << "opened a file in a missing directory";
    } catch (const flog::exception &e) {
        EXPECT_STREQ(e.what(), "failed to open log file");
        EXPECT_EQ(std::string(e.file()), "libs/libzentobase/src/flog/hooks.cpp");
        ASSERT_EQ(e.fields().size(), 3u);
        EXPECT_EQ(e.fields()[0].key, "func");
        EXPECT_EQ(e.fields()[0].value, "flog::file_hook::file_hook");
        EXPECT_EQ(e.fields()[1].key, "obj");
        EXPECT_EQ(e.fields()[1].value.size(), 16u);
        EXPECT_EQ(e.fields()[1].value.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(e.fields()[2].key, "filename");
        EXPECT_EQ(e.fields()[2].value, missing);
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("no such dir"))));
}

TEST_F(FlogFileHook, ColourIsNeverWrittenAndTextStaysOnItsLine)
{
    {
        flog::logger logger;
        logger.set_colour(true);
        logger.add_hook(std::make_unique<flog::file_hook>(path));
        FLOG_ERROR(logger) << "two\nlines gr\xC3\xBC\xC3\x9F" "e" << flog::field("a key", "x = y, z")
                           << flog::field("nl", "1\n2");
        FLOG_LOG(logger, static_cast<flog::level>(7)) << "odd level";
    }
    const std::string text = test_support::readFile(QString::fromStdString(path)).toStdString();
    const std::string end(test_support::lineEnd);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find("] two\\nlines gr\xC3\xBC\xC3\x9F" "e"), std::string::npos);
    EXPECT_NE(text.find(" a key=x = y, z nl=1\\n2" + end), std::string::npos);
    EXPECT_NE(text.find(end + "UNKO["), std::string::npos);
}

TEST_F(FlogFileHook, ThreadsWriteOnlyWholeLines)
{
    constexpr int thread_count = 4;
    constexpr int entries_per_thread = 2000;
    // Lines shorter than the file stream's buffer meet in that buffer, where
    // writes without the lock would tear them.
    const std::string payload(300, 'p');
    {
        flog::file_hook hook(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < thread_count; ++t) {
            threads.emplace_back([&hook, &payload, t] {
                for (int i = 0; i < entries_per_thread; ++i) {
                    FLOG_INFO(hook) << "thread " << t << flog::field("i", i) << flog::field("payload", payload);
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
    }
    const std::vector<std::string> lines = file_lines();
    ASSERT_EQ(lines.size(), 4u + thread_count * entries_per_thread);
    std::map<int, int> next_index;
    for (std::size_t n = 4; n < lines.size(); ++n) {
        const std::string line = test_support::withoutTime(lines[n]);
        const int t = line[12] - '0';
        const std::string expected_head = "INFO thread " + std::to_string(t) + std::string(47, ' ') + "func=";
        ASSERT_EQ(line.substr(0, expected_head.size()), expected_head) << n;
        const std::string expected_tail =
            " i=" + std::to_string(next_index[t]) + " payload=" + payload;
        ASSERT_TRUE(line.ends_with(expected_tail)) << "line " << n << " is not whole";
        ++next_index[t];
    }
    for (int t = 0; t < thread_count; ++t) {
        EXPECT_EQ(next_index[t], entries_per_thread);
    }
}

#if defined(__linux__)
// Linux only: file-size limits, FIFOs, hard links and file modes are staged
// with its own calls.

// The file reaches a file-size limit in the middle of a line (as on a full
// disk), then the limit is lifted: no line is torn or written twice, the
// lines before and after the fault are there, and only lines during it are lost.
TEST_F(FlogFileHook, LinesStayWholeThroughAFileSizeLimitAndComeBackAfterIt)
{
    constexpr int before = 5;
    constexpr int during = 5;
    constexpr int after = 5;
    const std::string payload(300, 'p');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The limit holds for this process alone; past it a write fails
        // instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        int code = 0;
        {
            flog::file_hook hook(path);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            const rlimit original = limit;
            const auto size = [this] {
                struct stat status {};
                ::stat(path.c_str(), &status);
                return static_cast<rlim_t>(status.st_size);
            };
            const rlim_t banner_size = size();
            int i = 0;
            for (; i < before; ++i) {
                FLOG_INFO(hook) << "line" << flog::field("i", i) << flog::field("payload", payload);
            }
            // Room for one and a half lines more.
            const rlim_t line_size = (size() - banner_size) / before;
            limit.rlim_cur = size() + line_size + line_size / 2;
            code |= ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 1;
            for (; i < before + during; ++i) {
                FLOG_INFO(hook) << "line" << flog::field("i", i) << flog::field("payload", payload);
            }
            code |= ::setrlimit(RLIMIT_FSIZE, &original) == 0 ? 0 : 2;
            for (; i < before + during + after; ++i) {
                FLOG_INFO(hook) << "line" << flog::field("i", i) << flog::field("payload", payload);
            }
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string text = test_support::readFile(QString::fromStdString(path)).toStdString();
    ASSERT_TRUE(text.ends_with('\n'));
    const std::vector<std::string> lines = logged_lines();
    ASSERT_GE(lines.size(), 4u);
    std::vector<int> indices;
    for (std::size_t n = 4; n < lines.size(); ++n) {
        const std::string &line = lines[n];
        ASSERT_TRUE(line.starts_with("INFO line" + std::string(51, ' ') + "func=")) << "line " << n << ": " << line;
        const auto at = line.find(" i=");
        ASSERT_NE(at, std::string::npos) << line;
        const int i = std::stoi(line.substr(at + 3));
        ASSERT_TRUE(line.ends_with(" i=" + std::to_string(i) + " payload=" + payload)) << "line " << n << " is torn";
        indices.push_back(i);
    }
    // One line still fits under the limit, the half line after it is taken
    // off again, and everything after the limit is lifted is written.
    EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14}));
}

// What a link, a FIFO or a device at the log path must never get: the
// hook refuses the path, without waiting for a FIFO's reader, and changes
// nothing there.
TEST_F(FlogFileHook, RefusesEverythingButARegularFileOfItsOwn)
{
    const QString missing = dir.filePath(QStringLiteral("missing"));
    expectRefused({
        {"link to a file elsewhere", [&](const QString &at) { return QFile::link(elsewhere, at); }},
        {"link to a missing file", [&](const QString &at) { return QFile::link(missing, at); }},
        {"link to a device", [](const QString &at) { return QFile::link(QStringLiteral("/dev/null"), at); }},
        {"second hard link", [&](const QString &at) {
             return ::link(elsewhere.toLocal8Bit().constData(), at.toLocal8Bit().constData()) == 0;
         }},
        {"FIFO without reader", [](const QString &at) { return ::mkfifo(at.toLocal8Bit().constData(), 0600) == 0; }},
        {"directory", [](const QString &at) { return QDir().mkdir(at); }},
        {"file others may write", [](const QString &at) {
             return test_support::writeFile(at, "") && ::chmod(at.toLocal8Bit().constData(), 0606) == 0;
         }},
        {"file the group may write", [](const QString &at) {
             return test_support::writeFile(at, "") && ::chmod(at.toLocal8Bit().constData(), 0620) == 0;
         }},
    });
    if (::geteuid() == 0) {
        expectRefused({{"file of another user", [](const QString &at) {
                            return test_support::writeFile(at, "") && ::chown(at.toLocal8Bit().constData(), 65534, 65534) == 0;
                        }}});
    }
    EXPECT_FALSE(QFileInfo::exists(missing));

    // A FIFO that has a reader is no log file either.
    const QString fifo = dir.filePath(QStringLiteral("read.log"));
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const int reader = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_THROW(flog::file_hook hook(fifo.toStdString()), flog::exception);
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
}

// A new log file is the user's alone whatever the umask; an existing one
// keeps the mode it has.
TEST_F(FlogFileHook, NewFileIsPrivateAndAnExistingOneKeepsItsMode)
{
    const mode_t saved = ::umask(0);
    {
        const flog::file_hook hook(path);
    }
    const QString existing = dir.filePath(QStringLiteral("existing.log"));
    ASSERT_TRUE(test_support::writeFile(existing, ""));
    ASSERT_EQ(::chmod(existing.toLocal8Bit().constData(), 0640), 0);
    {
        const flog::file_hook hook(existing.toStdString());
    }
    ::umask(saved);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(existing.toLocal8Bit().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}
#endif

#if defined(_WIN32)
// The same refusals where Windows has them: a second name of a file elsewhere
// and a folder. (Wine makes a plain file of a symbolic link, so the refusal of
// reparse points cannot be shown there.)
TEST_F(FlogFileHook, RefusesLinksAndFoldersOnWindows)
{
    const auto native = [](const QString &at) { return QDir::toNativeSeparators(at).toStdWString(); };
    expectRefused({
        {"second hard link",
         [&](const QString &at) { return CreateHardLinkW(native(at).c_str(), native(elsewhere).c_str(), nullptr) != FALSE; }},
        {"directory", [](const QString &at) { return QDir().mkdir(at); }},
    });
}
#endif

TEST(FlogStdoutHook, LowLevelsGoToStandardOutputErrorAndCriticalToStandardError)
{
    flog::stdout_hook hook;
    hook.set_level(flog::level::debug);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    FLOG_DEBUG(hook) << "debug line";
    FLOG_INFO(hook) << "info line";
    FLOG_WARNING(hook) << "warning line";
    FLOG_ERROR(hook) << "error line";
    FLOG_LOG(hook, flog::level::critical) << "critical line";
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    std::vector<std::string> out_messages;
    for (const std::string &line : lines_of(out)) {
        out_messages.push_back(test_support::withoutTime(line).substr(0, 18));
    }
    EXPECT_EQ(out_messages, (std::vector<std::string>{"DEBU debug line   ", "INFO info line    ", "WARN warning line "}));
    const std::vector<std::string> err_lines = lines_of(err);
    ASSERT_EQ(err_lines.size(), 2u);
    EXPECT_TRUE(test_support::withoutTime(err_lines[0]).starts_with("ERRO error line ")) << err_lines[0];
    EXPECT_TRUE(test_support::withoutTime(err_lines[1]).starts_with("CRIT critical line ")) << err_lines[1];
    EXPECT_NE(err_lines[1].find(" location=libs/libzentobase/tests/flog_hooks_test.cpp:"), std::string::npos);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

#if defined(__linux__)
// A line torn on one standard stream (by a file size limit in the middle of
// it, in a child process) is finished before the next line on the other
// stream when both lead to one file, as after "> out.txt 2>&1", so that the
// next line is not glued to it; the next line on the torn stream itself adds
// no empty line then. On two files each stream finishes only its own.
TEST(FlogStdoutHook, TornLineIsFinishedBeforeTheNextLineOnEitherStream)
{
    for (const bool one_file : {true, false}) {
        SCOPED_TRACE(one_file ? "one file" : "two files");
        const QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QByteArray out_path = QFile::encodeName(dir.filePath(QStringLiteral("out")));
        const QByteArray err_path = QFile::encodeName(dir.filePath(QStringLiteral("err")));
        constexpr rlim_t room = 100;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const int out = ::open(out_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = one_file ? out : ::open(err_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
                ::_exit(1);
            }
            flog::stdout_hook hook;
            FLOG_INFO(hook) << "first";
            struct stat status {};
            rlimit limit{};
            if (::fstat(STDOUT_FILENO, &status) != 0 || ::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(2);
            }
            const rlimit original = limit;
            limit.rlim_cur = static_cast<rlim_t>(status.st_size) + room;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(3);
            }
            FLOG_INFO(hook) << "torn" << flog::field("payload", std::string(3000, 'p'));
            if (::setrlimit(RLIMIT_FSIZE, &original) != 0) {
                ::_exit(4);
            }
            FLOG_ERROR(hook) << "error after";
            FLOG_INFO(hook) << "info after";
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        const std::vector<std::string> out = lines_of(test_support::readFile(QFile::decodeName(out_path)).toStdString());
        const std::vector<std::string> err = lines_of(test_support::readFile(QFile::decodeName(err_path)).toStdString());
        const std::vector<std::string> expected_out =
            one_file ? std::vector<std::string>{"INFO first", "torn", "ERRO error after", "INFO info after"}
                     : std::vector<std::string>{"INFO first", "torn", "INFO info after"};
        ASSERT_EQ(out.size(), expected_out.size()) << test_support::readFile(QFile::decodeName(out_path)).toStdString();
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (expected_out[i] == "torn") {
                EXPECT_EQ(out[i].size(), room) << out[i];
                EXPECT_TRUE(out[i].starts_with("INFO[")) << out[i];
            } else {
                EXPECT_TRUE(test_support::withoutTime(out[i]).starts_with(expected_out[i] + ' ')) << out[i];
            }
        }
        if (!one_file) {
            ASSERT_EQ(err.size(), 1u);
            EXPECT_TRUE(test_support::withoutTime(err[0]).starts_with("ERRO error after ")) << err[0];
        }
    }
}
#endif

TEST(FlogStdoutHook, ColourOnWritesEscapeSequences)
{
    flog::stdout_hook hook;
    hook.set_colour(true);
    ::testing::internal::CaptureStdout();
    FLOG_WARNING(hook) << "coloured";
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.starts_with("\x1b[38;5;214mWARN\x1b[38;5;244m[")) << out;
}

TEST(FlogDebuggerText, IsTheLineInUtf16EndingInOneLineFeed)
{
    flog::logger logger; // installs the log locale
    flog::entry e("f", 1, "g", flog::level::warning, nullptr);
    e << "gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80" << flog::field("bad", "a\xFF" "b\xE6\xA7");
    const std::u16string text = flog::detail::debugger_text(e, false);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), u'\n');
    EXPECT_NE(text[text.size() - 2], u'\n');
    EXPECT_EQ(text.find(u'\r'), std::u16string::npos);
    EXPECT_NE(text.find(u"] gr\u00FC\u00DFe \U0001F600 "), std::u16string::npos);
    EXPECT_TRUE(text.ends_with(u" bad=a\uFFFDb\uFFFD\n"));
    EXPECT_TRUE(text.starts_with(u"WARN["));

    const std::u16string coloured = flog::detail::debugger_text(e, true);
    EXPECT_TRUE(coloured.starts_with(u"\x1b[38;5;214mWARN"));

    // The hook itself has no debugger to write to here and must not fail.
    windebug_outputhook hook;
    hook.set_level(flog::level::debug);
    EXPECT_NO_THROW(hook.output(e));
}

} // namespace
