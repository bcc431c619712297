// The integration guide's example run for real: it starts the updater on the
// example setup and quits; the updater waits for it, checks the setup's digest,
// runs the setup and starts the example again.

#include "test_support/data_home.h"
#include "test_support/files.h"
#include "test_support/updater_log.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

namespace {

using namespace updater_log;

TEST(StartUpdaterExample, HandsTheUpdateOverAndIsStartedAgain)
{
    const QTemporaryDir dataHome;
    ASSERT_TRUE(dataHome.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    setDataHome(environment, dataHome.path());

    QProcess application;
    application.setProcessEnvironment(environment);
    application.start(QStringLiteral(START_UPDATER_PATH),
                      {QStringLiteral(UPDATER_PATH), QStringLiteral(EXAMPLE_SETUP_PATH)});
    ASSERT_TRUE(application.waitForFinished(60'000));
    ASSERT_EQ(application.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(application.exitCode(), 0);

    // The updater goes on alone; its log file is complete with its last line.
    const QDir logs(dataHome.path() + QStringLiteral("/corventa/logs"));
    QByteArray log;
    const QDeadlineTimer deadline(120'000);
    while (!log.contains(exited) && !deadline.hasExpired()) {
        QThread::msleep(100);
        const QStringList files = logs.entryList({QStringLiteral("updater-production-*.log")});
        log = files.isEmpty() ? QByteArray() : readFile(logs.filePath(files.first()));
    }
    ASSERT_TRUE(log.contains(exited)) << log.toStdString();

    const std::vector<LogLine> lines = logLines(log, "log file");
    for (const LogLine &line : lines) {
        EXPECT_NE(line.tag, QStringLiteral("ERRO")) << line.message.toStdString() << ' ' << line.fields.toStdString();
    }
    const std::vector<std::string> messages = messagesOf(lines);
    EXPECT_NE(std::find(messages.begin(), messages.end(), setupOk), messages.end());
    const QString relaunch = fieldsOf(lines, relaunched);
    const QString example = QFileInfo(QStringLiteral(START_UPDATER_PATH)).fileName();
    EXPECT_TRUE(relaunch.contains(example + QStringLiteral(" args=[--updated]"))) << relaunch.toStdString();
}

} // namespace
