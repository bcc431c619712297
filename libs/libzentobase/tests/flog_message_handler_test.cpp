#include "test_support/capture_hook.h"

#include "flog/hooks.h"
#include "flog/message_handler.h"
#include "flog/output_hook.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

using flog::testing::captured_entry;
using flog::testing::capture_hook;

class MessageHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        flog::global_logger.set_level(flog::level::debug);
        flog::global_logger.add_hook(std::make_unique<capture_hook>(entries));
    }

    void TearDown() override
    {
        qInstallMessageHandler(nullptr);
        flog::global_logger.remove_all_hooks();
    }

    std::vector<captured_entry> entries;
};

TEST_F(MessageHandler, MapsEveryMessageTypeToALevel)
{
    struct Case {
        int type;
        flog::level level;
    };
    const std::vector<Case> cases{
        {QtDebugMsg, flog::level::debug},   {QtWarningMsg, flog::level::warning}, {QtCriticalMsg, flog::level::error},
        {QtInfoMsg, flog::level::info},     {5, flog::level::debug},              {-1, flog::level::debug},
    };
    const QMessageLogContext context("src/widget.cpp", 42, "void Widget::paint(int)", "qt.widget");
    for (const Case &c : cases) {
        flog_qt_message_handler(static_cast<QtMsgType>(c.type), context, QStringLiteral("text"));
    }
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

TEST_F(MessageHandler, KeepsTheTextAndNamesMissingContext)
{
    const QMessageLogContext empty;
    flog_qt_message_handler(QtWarningMsg, empty, QStringLiteral("  first line\nsecond ✓ line  "));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "  first line\nsecond ✓ line  ");
    EXPECT_EQ(entries[0].file, "unknown");
    EXPECT_EQ(entries[0].line, 0);
    EXPECT_EQ(*entries[0].value("func"), "unknown");
    EXPECT_EQ(*entries[0].value("category"), "nullptr");
}

TEST_F(MessageHandler, ReceivesTheFrameworksMessagesOnceInstalled)
{
    qInstallMessageHandler(flog_qt_message_handler);
    qWarning("disk %d is full", 3);
    qInfo() << "info";
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, flog::level::warning);
    EXPECT_EQ(entries[0].message, "disk 3 is full");
    EXPECT_EQ(*entries[0].value("category"), "default");
    EXPECT_EQ(entries[1].level, flog::level::info);
}

// The process ends, but only after the critical line has reached every hook,
// located at the framework's source position.
TEST(MessageHandlerDeathTest, FatalMessageIsLoggedThenAborts)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString logFile = dir.filePath(QStringLiteral("fatal.log"));

    EXPECT_EXIT(
        {
            flog::global_logger.set_level(flog::level::debug);
            flog::global_logger.add_hook(std::make_unique<flog::stdout_hook>());
            flog::global_logger.add_hook(std::make_unique<flog::file_hook>(logFile.toStdString()));
            qInstallMessageHandler(flog_qt_message_handler);
            const QMessageLogContext context("src/engine.cpp", 77, "Engine::start", "qt.core");
            flog_qt_message_handler(QtFatalMsg, context, QStringLiteral("cannot go on"));
        },
        ::testing::KilledBySignal(SIGABRT),
        R"(CRIT\[[^]]+\] cannot go on +func=Engine::start category=qt\.core location=src/engine\.cpp:77)");

    QFile file(logFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 6); // banner, the critical line, nothing after the last newline
    EXPECT_TRUE(lines[4].startsWith("CRIT[")) << lines[4].toStdString();
    EXPECT_TRUE(lines[4].endsWith(" func=Engine::start category=qt.core location=src/engine.cpp:77"))
        << lines[4].toStdString();
}

TEST(MessageHandlerDeathTest, FrameworkFatalMessageIsLoggedThenAborts)
{
    EXPECT_EXIT(
        {
            flog::global_logger.set_level(flog::level::debug);
            flog::global_logger.add_hook(std::make_unique<flog::stdout_hook>());
            qInstallMessageHandler(flog_qt_message_handler);
            qFatal("fatal from the framework");
        },
        ::testing::KilledBySignal(SIGABRT), R"(CRIT\[.* fatal from the framework .* location=[^ ]+:[0-9]+)");
}

} // namespace
