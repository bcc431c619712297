// The concrete output hooks: log file, standard output and error, debugger output.

#include "flog/call_site.h"
#include "flog/exception.h"
#include "flog/hooks.h"
#include "test_support/capture_hook.h"
#include "test_support/files.h"
#include "test_support/log_lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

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

class FileHookTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // A name with a space and characters outside ASCII, given as UTF-8.
    std::string path = dir.filePath(QStringLiteral("run log \u00FC\u65E5.log")).toStdString();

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

TEST_F(FileHookTest, NewFileStartsWithTheBannerAndKeepsTheHooksThreshold)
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

TEST_F(FileHookTest, ReopeningAppendsAfterTheEarlierContent)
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
TEST_F(FileHookTest, FileIsNotInheritedByChildProcesses)
{
    const flog::file_hook hook(path);
    EXPECT_EQ(inherited_descriptors_on(QString::fromStdString(path)), std::vector<bool>{false});
}

TEST_F(FileHookTest, MissingDirectoryThrowsWithTheFilenameAndCreatesNothing)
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

TEST_F(FileHookTest, ColourIsNeverWrittenAndTextStaysOnItsLine)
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

TEST_F(FileHookTest, ThreadsWriteOnlyWholeLines)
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

#if !defined(_WIN32)
// Linux only: Windows has no device on which every write fails.
TEST(FileHookFailure, FailedWritesDropLinesSilentlyAndTheNextHookStillGetsThem)
{
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/dev/full")));
    std::vector<flog::testing::captured_entry> after;
    flog::logger logger;
    EXPECT_NO_THROW(logger.add_hook(std::make_unique<flog::file_hook>("/dev/full")));
    logger.add_hook(std::make_unique<flog::testing::capture_hook>(after));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NO_THROW(FLOG_ERROR(logger) << "into a full disk" << flog::field("i", i));
    }
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(*after[2].value("i"), "2");
}
#endif

TEST(StdoutHook, LowLevelsGoToStandardOutputErrorAndCriticalToStandardError)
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

TEST(StdoutHook, ColourOnWritesEscapeSequences)
{
    flog::stdout_hook hook;
    hook.set_colour(true);
    ::testing::internal::CaptureStdout();
    FLOG_WARNING(hook) << "coloured";
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.starts_with("\x1b[38;5;214mWARN\x1b[38;5;244m[")) << out;
}

TEST(DebuggerText, IsTheLineInUtf16EndingInOneLineFeed)
{
    flog::logger logger; // installs the log locale
    flog::entry e("f", 1, "g", flog::level::warning, nullptr);
    e << "gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80" << flog::field("bad", "a\xFF" "b\xE6\x97");
    const std::u16string text = flog::debugger_text(e, false);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), u'\n');
    EXPECT_NE(text[text.size() - 2], u'\n');
    EXPECT_EQ(text.find(u'\r'), std::u16string::npos);
    EXPECT_NE(text.find(u"] gr\u00FC\u00DFe \U0001F600 "), std::u16string::npos);
    EXPECT_TRUE(text.ends_with(u" bad=a\uFFFDb\uFFFD\n"));
    EXPECT_TRUE(text.starts_with(u"WARN["));

    const std::u16string coloured = flog::debugger_text(e, true);
    EXPECT_TRUE(coloured.starts_with(u"\x1b[38;5;214mWARN"));

    // The hook itself has no debugger to write to here and must not fail.
    windebug_outputhook hook;
    hook.set_level(flog::level::debug);
    EXPECT_NO_THROW(hook.output(e));
}

TEST(DebuggerText, MalformedUtf8BecomesReplacementCharacters)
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
        EXPECT_EQ(flog::utf8_to_utf16(utf8), utf16) << utf8;
    }
}

} // namespace
