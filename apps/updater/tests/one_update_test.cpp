// The real updater binary, several at a time for one user (one data folder):
// one update runs, another started meanwhile stands back without starting
// anything, and the next one after it runs again. Also: --help lists the
// installer options.

#include "test_support/child_record.h"
#include "test_support/data_home.h"
#include "test_support/updater_log.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace updater_log;

const QString updaterPath = QStringLiteral(UPDATER_PATH);
const QString childPath = QStringLiteral(UPDATER_TEST_CHILD);

class OneUpdate : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        dataHome = temp.filePath(QStringLiteral("data"));
        setup = test_support::placeProgram(childPath, temp.path(), QStringLiteral("setup"));
        app = test_support::placeProgram(childPath, temp.path(), QStringLiteral("app"));
        ASSERT_FALSE(setup.isEmpty() || app.isEmpty());
        release = temp.filePath(QStringLiteral("release"));
    }

    std::unique_ptr<QProcess> start(const QString &launchId, const QStringList &options = {})
    {
        auto updater = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        test_support::setDataHome(environment, dataHome);
        // The setup runs until the test lets it end.
        environment.insert(QStringLiteral("UPDATER_TEST_CHILD_setup"), "wait:" + QDir::toNativeSeparators(release));
        updater->setProcessEnvironment(environment);
        updater->start(updaterPath,
                       options + QStringList{"--setup=" + setup, "--launchid=" + launchId, "--", app, "x"});
        EXPECT_TRUE(updater->waitForStarted());
        return updater;
    }

    static void finish(QProcess &updater)
    {
        EXPECT_TRUE(updater.waitForFinished(120'000));
        EXPECT_EQ(updater.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(updater.exitCode(), 0);
    }

    // The entries of the run with this launch id, from its log file.
    std::vector<LogLine> entries(const QString &launchId) const
    {
        const QString logs = dataHome + QStringLiteral("/corventa/logs");
        const QStringList files = QDir(logs).entryList({"updater-*-" + launchId + ".log"});
        EXPECT_EQ(files.size(), 1) << launchId.toStdString();
        if (files.isEmpty()) {
            return {};
        }
        std::vector<LogLine> lines = logLines(readFile(logs + u'/' + files.front()), "log file");
        std::erase_if(lines, [](const LogLine &line) { return line.fields.startsWith(u"func=flog::file_hook::"); });
        return lines;
    }

    static void removeRecords(const QString &program) { QFile::remove(program + QStringLiteral(".record")); }

    QTemporaryDir temp;
    QString dataHome;
    QString setup;
    QString app;
    QString release;
};

TEST_F(OneUpdate, ASecondUpdaterStandsBackAndTheNextOneRuns)
{
    const std::unique_ptr<QProcess> first = start(QStringLiteral("first"));
    const qint64 firstPid = first->processId();
    // Its setup runs: the first updater holds the lock for certain now.
    ASSERT_TRUE(waitFor([&] { return readRecord(setup).has_value(); }));
    removeRecords(setup);

    // It would wait for process 1 for a minute if it went on.
    const std::unique_ptr<QProcess> second = start(QStringLiteral("second"), {QStringLiteral("--waitpid=1")});
    const qint64 secondPid = second->processId();
    finish(*second);
    EXPECT_EQ(messagesOf(entries(QStringLiteral("second"))),
              (std::vector<std::string>{starting, "another update is running", exited}));
    EXPECT_FALSE(readRecord(setup).has_value()) << "a second setup ran";

    QFile(release).open(QIODevice::WriteOnly);
    finish(*first);
    EXPECT_EQ(messagesOf(entries(QStringLiteral("first"))),
              (std::vector<std::string>{starting, status, launching, setupOk, status, updateOk, relaunched, exited}));
    ASSERT_TRUE(waitFor([&] { return readRecord(app).has_value(); }));
    removeRecords(app);

    // The lock went with the first updater; its file stays and holds back nobody.
    const std::unique_ptr<QProcess> third = start(QStringLiteral("third"));
    finish(*third);
    EXPECT_EQ(messagesOf(entries(QStringLiteral("third"))),
              (std::vector<std::string>{starting, status, launching, setupOk, status, updateOk, relaunched, exited}));
    EXPECT_TRUE(readRecord(setup).has_value());

    // The runs in one file could be told apart by their process ids.
    const QRegularExpression pid(QStringLiteral(" pid=(\\d+)$"));
    EXPECT_EQ(pid.match(fieldsOf(entries(QStringLiteral("first")), starting)).captured(1), QString::number(firstPid));
    EXPECT_EQ(pid.match(fieldsOf(entries(QStringLiteral("second")), starting)).captured(1), QString::number(secondPid));
}

TEST(UpdaterHelp, ListsTheInstallerOptions)
{
    QProcess updater;
    updater.start(updaterPath, {QStringLiteral("--help")});
    ASSERT_TRUE(updater.waitForFinished(60'000));
    const QByteArray out = updater.readAllStandardOutput();
    for (const char *option : {"  --installer=<kind> ", "  --setup-arg=<arg>  "}) {
        EXPECT_TRUE(out.contains(option)) << option << "\nin:\n" << out.toStdString();
    }
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
