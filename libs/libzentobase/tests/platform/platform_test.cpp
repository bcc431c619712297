// The platform layer on the system at hand: the executable's path, the
// debugger services without a debugger, the log file opened through it, and
// the console attachment where the process keeps its parent's streams.

#include "test_support/capture_hook.h"

#include "flog/call_site.h"
#include "flog/entry.h"
#include "flog/hooks.h"
#include "flog/output_hook.h"
#include "platform/platform.h"
#include "utils/console.h"
#include "utils/debugger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <string>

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
    const fs::path path = utf8Path(platform::executable_path());
    EXPECT_TRUE(path.is_absolute()) << path;
    EXPECT_TRUE(fs::exists(path)) << path;
#if defined(_WIN32)
    EXPECT_EQ(path.filename(), "platform_tests.exe") << path;
#else
    EXPECT_EQ(path.filename(), "platform_tests") << path;
#endif
}

TEST(Platform, DebuggerTextIsOneUtf16Line)
{
    flog::entry e(__FILE__, __LINE__, FLOG_FUNCTION, flog::level::info, nullptr);
    e << "to the debugger " + nonAscii << flog::field("path", "C:\\Users\\" + nonAscii);
    const std::u16string text = flog::debugger_text(e, false);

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

} // namespace
