/*
 * Checks the handler that turns Qt messages into log entries. In the fixture's tests a
 * capture_hook on the global logger collects the entries, which are then compared with what was
 * sent, either by calling the handler directly with a hand-made context or by installing it and
 * using Qt's own calls. The death tests send a fatal message in a child process and inspect its
 * standard error, and in one case its log file, from the parent. Logger hooks and Qt's handler are
 * process-wide, so the fixture removes both after each test, while the death tests set them up
 * only inside the dying statement.
 */
#include "test_support/capture_hook.h"
#include "test_support/files.h"
#include "test_support/log_lines.h"

#include "flog/hooks.h"
#include "flog/message_handler.h"
#include "flog/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using flog::testing::captured_entry;
using flog::testing::capture_hook;

// How abort() ends the process: SIGABRT on Linux, exit code 3 from the Windows
// runtime.
#if defined(_WIN32)
const auto abortEnd = ::testing::ExitedWithCode(3);
#else
const auto abortEnd = ::testing::KilledBySignal(SIGABRT);
#endif

// The dying process's standard error matches the pattern, in the framework's
// regular expressions: GoogleTest's own differ between the systems.
MATCHER_P(HasMatch, pattern, "matches " + std::string(pattern))
{
    // The match is not anchored, so the line may stand anywhere in the captured output.
    return QRegularExpression(QString::fromUtf8(pattern)).match(QString::fromStdString(arg)).hasMatch();
}

class FlogMessageHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        flog::global_logger.set_level(flog::level::debug);
        flog::global_logger.add_hook(std::make_unique<capture_hook>(entries));
    }

    void TearDown() override
    {
        // A null argument restores Qt's default handler; for tests that never installed one this
        // changes nothing.
        qInstallMessageHandler(nullptr);
        // The hook writes into a member of this fixture while the logger outlives it, so the hook
        // must go before the fixture is destroyed.
        flog::global_logger.remove_all_hooks();
    }

    std::vector<captured_entry> entries;
};

TEST_F(FlogMessageHandler, MapsEveryMessageTypeToALevel)
{
    struct Case {
        // A plain int, so that values without an enumerator, 5 and -1, can be listed too.
        int type;
        flog::level level;
    };
    // Qt's numbering does not follow severity: QtInfoMsg is 4, after QtFatalMsg at 3. Unknown
    // values must come out as debug. QtFatalMsg is left to the death tests, since it ends the
    // process.
    const std::vector<Case> cases{
        {QtDebugMsg, flog::level::debug},   {QtWarningMsg, flog::level::warning}, {QtCriticalMsg, flog::level::error},
        {QtInfoMsg, flog::level::info},     {5, flog::level::debug},              {-1, flog::level::debug},
    };
    const QMessageLogContext context("src/widget.cpp", 42, "void Widget::paint(int)", "qt.widget");
    for (const Case &c : cases) {
        flog::flog_qt_message_handler(static_cast<QtMsgType>(c.type), context, QStringLiteral("text"));
    }
    // Stops the test on a wrong count, because the loop below indexes entries by the position of
    // the case.
    ASSERT_EQ(entries.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(entries[i].level, cases[i].level) << "type " << cases[i].type;
        EXPECT_EQ(entries[i].file, "src/widget.cpp");
        EXPECT_EQ(entries[i].line, 42);
        ASSERT_EQ(entries[i].fields.size(), 2u);
        EXPECT_EQ(entries[i].fields[0].key, "func");
        EXPECT_EQ(entries[i].fields[0].value, "void Widget::paint(int)");
        EXPECT_EQ(entries[i].fields[1].key, "category");
        EXPECT_EQ(entries[i].fields[1].value, "qt.widget");
    }
}

TEST_F(FlogMessageHandler, KeepsTheTextAndNamesMissingContext)
{
    const QMessageLogContext empty;
    flog::flog_qt_message_handler(QtWarningMsg, empty, QStringLiteral("  first line\nsecond ✓ line  "));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "  first line\nsecond ✓ line  ");
    EXPECT_EQ(entries[0].file, "unknown");
    EXPECT_EQ(entries[0].line, 0);
    EXPECT_EQ(*entries[0].value("func"), "unknown");
    EXPECT_EQ(*entries[0].value("category"), "nullptr");
}

TEST_F(FlogMessageHandler, ReceivesTheFrameworksMessagesOnceInstalled)
{
    qInstallMessageHandler(flog::flog_qt_message_handler);
    qWarning("disk %d is full", 3);
    // The temporary stream sends its message when it is destroyed at the end of this statement, so
    // the entry exists before the count is checked.
    qInfo() << "info";
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, flog::level::warning);
    EXPECT_EQ(entries[0].message, "disk 3 is full");
    EXPECT_EQ(*entries[0].value("category"), "default");
    EXPECT_EQ(entries[1].level, flog::level::info);
}

// The process ends, but only after the critical line has reached every hook,
// located at the framework's source position.
TEST(FlogMessageHandlerDeathTest, FatalMessageIsLoggedThenAborts)
{
    // On Windows the statement runs in a fresh start of this program, which has
    // to write where this process reads: the folder goes through the environment.
    const char *const folderVariable = "FLOG_TEST_FATAL_FOLDER";
    // Filled only in the process that creates the folder, which then also deletes it. The child
    // ends by aborting, which runs no destructors, so the log file is still there for the parent
    // to read.
    std::optional<QTemporaryDir> dir;
    if (!qEnvironmentVariableIsSet(folderVariable)) {
        dir.emplace();
        ASSERT_TRUE(dir->isValid());
        qputenv(folderVariable, QFile::encodeName(dir->path()));
    }
    const QString logFile = QFile::decodeName(qgetenv(folderVariable)) + QStringLiteral("/fatal.log");

    EXPECT_EXIT(
        {
            flog::global_logger.set_level(flog::level::debug);
            flog::global_logger.add_hook(std::make_unique<flog::stdout_hook>());
            flog::global_logger.add_hook(std::make_unique<flog::file_hook>(logFile.toStdString()));
            qInstallMessageHandler(flog::flog_qt_message_handler);
            const QMessageLogContext context("src/engine.cpp", 77, "Engine::start", "qt.core");
            flog::flog_qt_message_handler(QtFatalMsg, context, QStringLiteral("cannot go on"));
        },
        abortEnd,
        HasMatch(R"(CRIT\[[^]]+\] cannot go on +func=Engine::start category=qt\.core location=src/engine\.cpp:77\r?\n)"));

    // Without this, a repeated run in the same process would find the variable set and use a
    // folder already deleted.
    qunsetenv(folderVariable);
    const std::vector<std::string> lines = test_support::textLines(test_support::readFile(logFile), "log file");
    // Four banner lines come first, which puts the critical line at index 4.
    ASSERT_EQ(lines.size(), 5u); // banner, the critical line, each one whole
    EXPECT_TRUE(lines[4].starts_with("CRIT[")) << lines[4];
    EXPECT_TRUE(lines[4].ends_with(" func=Engine::start category=qt.core location=src/engine.cpp:77")) << lines[4];
}

TEST(FlogMessageHandlerDeathTest, FrameworkFatalMessageIsLoggedThenAborts)
{
    // The source position is Qt's to supply here, so the pattern asks only for some name, a colon
    // and a number.
    EXPECT_EXIT(
        {
            flog::global_logger.set_level(flog::level::debug);
            flog::global_logger.add_hook(std::make_unique<flog::stdout_hook>());
            qInstallMessageHandler(flog::flog_qt_message_handler);
            qFatal("fatal from the framework");
        },
        abortEnd, HasMatch(R"(CRIT\[.* fatal from the framework .* location=\S+:\d+\r?\n)"));
}

} // namespace
