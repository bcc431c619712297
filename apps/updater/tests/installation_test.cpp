// What the real updater finds in the installation: whether the setup changed
// the application's program (a new file in its place, the file rewritten, or
// left as it was), and the programs of the installation that still run when
// the setup starts, a real child process started from the application's
// folder. Read back from the log and from the record with the base library's
// reader.

#include "child_record.h"
#include "installation.h"
#include "updater_run.h"

#include "test_support/scoped_data_home.h"
#include "utils/update_record.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace updater_test;

const QString updaterPath = QStringLiteral(UPDATER_PATH);
const QString childPath = QStringLiteral(UPDATER_TEST_CHILD);

std::vector<LogLine> withMessage(const std::vector<LogLine> &lines, const char *message)
{
    std::vector<LogLine> found;
    std::ranges::copy_if(lines, std::back_inserter(found),
                         [&](const LogLine &line) { return line.message == QLatin1String(message); });
    return found;
}

std::optional<utils::UpdateRecord> lastUpdate(const UpdaterSandbox &sandbox)
{
    const test_support::ScopedDataHome home(sandbox.dataHome);
    return utils::lastUpdateRecord();
}

// updater_test_child started from path, running until release() is called
// or the test ends.
class Helper {
public:
    Helper(const QString &path, const QString &releaseFile)
        : m_release(releaseFile)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("UPDATER_TEST_CHILD_") + QFileInfo(path).completeBaseName(),
                           QStringLiteral("wait:") + QDir::toNativeSeparators(releaseFile));
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(path);
        m_process.start();
    }
    ~Helper() { release(); }
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;

    // Running once it has written down its start.
    bool started() { return m_process.waitForStarted() && waitFor([&] { return readRecord(program()).has_value(); }); }
    qint64 pid() const { return m_process.processId(); }
    QString program() const { return m_process.program(); }

    void release()
    {
        if (m_process.state() != QProcess::NotRunning) {
            QFile file(m_release);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            EXPECT_TRUE(m_process.waitForFinished(30'000));
        }
    }

private:
    QString m_release;
    QProcess m_process;
};

// The program whose file is checked is the one that the relaunch starts.
TEST(InstallationApplicationProgram, IsTheOneTheRelaunchStarts)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("sub")));
    const QString app = test_support::programPath(folder, QStringLiteral("app"));
    const QString tool = test_support::programPath(folder + QStringLiteral("/sub"), QStringLiteral("tool"));
    for (const QString &program : {app, tool}) {
        ASSERT_TRUE(QFile::copy(childPath, program));
    }
#if defined(_WIN32)
    const QString systemProgram = QStringLiteral("cmd");
#else
    const QString systemProgram = QStringLiteral("sh");
#endif
    struct Row {
        const char *name;
        QStringList relaunch;
        QString program;
    };
    const std::vector<Row> rows{
        {"absolute", {app, QStringLiteral("--flag")}, app},
        {"relative to the folder", {QStringLiteral("sub/") + QFileInfo(tool).fileName()}, tool},
        {"bare name in the folder", {QStringLiteral("app")}, app},
        {"bare name looked up", {systemProgram}, QStandardPaths::findExecutable(systemProgram)},
        {"bare name found nowhere", {QStringLiteral("no-such-program-anywhere")}, QString()},
        {"empty program", {QString(), QStringLiteral("--flag")}, QString()},
        {"none", {}, QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(QDir::cleanPath(updater::applicationProgram(row.relaunch, folder)), row.program);
    }
    EXPECT_FALSE(QStandardPaths::findExecutable(systemProgram).isEmpty());
}

struct ProgramCase {
    const char *name;
    // The setup's action; "<app>" stands for the application's program.
    QString setup;
    // With the application to start again.
    bool application;
    std::optional<bool> changed;
    bool warned;
    utils::UpdateOutcome outcome;
};

// Copies, so that a setup that writes to the application writes to the
// sandbox's file alone.
TEST(UpdaterInstallation, TellsWhetherTheSetupChangedTheApplication)
{
    const std::vector<ProgramCase> cases{
        {"new-file-in-its-place", "replace:<app>", true, true, false, utils::UpdateOutcome::succeeded},
        {"rewritten-in-place", "append:<app>", true, true, false, utils::UpdateOutcome::succeeded},
        {"left-as-it-was", "exit:0", true, false, true, utils::UpdateOutcome::succeeded},
        {"failed-and-left-as-it-was", "exit:3", true, false, false, utils::UpdateOutcome::failed},
        {"no-application", "exit:0", false, std::nullopt, false, utils::UpdateOutcome::succeeded},
    };
    for (const ProgramCase &c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterSandbox sandbox(updaterPath, {.child = childPath, .copies = true});
        ASSERT_TRUE(sandbox.valid());
        QString action = c.setup;
        action.replace(QStringLiteral("<app>"), QDir::toNativeSeparators(sandbox.app));
        QStringList arguments{"--setup=" + sandbox.setup};
        if (c.application) {
            arguments += QStringList{"--", sandbox.app};
        }
        const Result run = sandbox.run({.arguments = arguments,
                                        .environment = {"UPDATER_TEST_CHILD_setup=" + action},
                                        .awaitLogEnd = true});
        ASSERT_TRUE(run.ended);

        const std::vector<LogLine> warnings = withMessage(run.entries(), changedNothing);
        ASSERT_EQ(warnings.size(), c.warned ? 1U : 0U);
        if (c.warned) {
            EXPECT_EQ(warnings.front().tag, QStringLiteral("WARN"));
            EXPECT_TRUE(warnings.front().fields.contains(QStringLiteral(" program=")));
            EXPECT_TRUE(warnings.front().fields.endsWith(QFileInfo(sandbox.app).fileName()))
                << warnings.front().fields.toStdString();
        }
        EXPECT_TRUE(withMessage(run.entries(), inUse).empty());

        const std::optional<utils::UpdateRecord> record = lastUpdate(sandbox);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->outcome, c.outcome);
        EXPECT_EQ(record->applicationChanged, c.changed);
        // The test program has no version resource.
        EXPECT_EQ(record->applicationVersionBefore, QString());
        EXPECT_EQ(record->applicationVersionAfter, QString());
        EXPECT_TRUE(record->inUse.isEmpty());
        if (c.application && c.outcome == utils::UpdateOutcome::succeeded) {
            // What came back is what the setup left, and starts.
            ASSERT_TRUE(waitFor([&] { return readRecord(sandbox.app).has_value(); }));
        }
    }
}

struct InUseCase {
    const char *name;
    // The updater started from a copy in the application's folder, without
    // an application to start again.
    bool updateOnly;
};

// Programs of the installation that run when the setup starts: a helper in
// the application's folder, beside one in a folder below it and one
// elsewhere, which are no programs of that folder. The setup starts anyway.
TEST(UpdaterInstallation, NamesTheProgramsThatStillRunFromIt)
{
    for (const InUseCase &c : {InUseCase{"application-folder", false}, InUseCase{"update-only", true}}) {
        SCOPED_TRACE(c.name);
        UpdaterSandbox sandbox(updaterPath, {.child = childPath, .copies = true});
        ASSERT_TRUE(sandbox.valid());
        const QString helperPath = sandbox.place(childPath, QStringLiteral("helper"), true);
        ASSERT_FALSE(helperPath.isEmpty());
        ASSERT_TRUE(QDir(sandbox.bin).mkdir(QStringLiteral("below")));
        const QString below =
            test_support::programPath(sandbox.bin + QStringLiteral("/below"), QStringLiteral("below"));
        ASSERT_TRUE(QFile::copy(childPath, below));
        const QString elsewhere = test_support::programPath(sandbox.dir, QStringLiteral("elsewhere"));
        ASSERT_TRUE(QFile::copy(childPath, elsewhere));

        Helper helper(helperPath, sandbox.dir + QStringLiteral("/release"));
        Helper belowHelper(below, sandbox.dir + QStringLiteral("/release"));
        Helper otherHelper(elsewhere, sandbox.dir + QStringLiteral("/release"));
        ASSERT_TRUE(helper.started());
        ASSERT_TRUE(belowHelper.started());
        ASSERT_TRUE(otherHelper.started());

        Launch launch{.arguments = {"--setup=" + sandbox.setup}, .awaitLogEnd = true};
        if (c.updateOnly) {
            launch.program = sandbox.place(updaterPath, QStringLiteral("updater"), true);
            ASSERT_FALSE(launch.program.isEmpty());
        } else {
            launch.arguments += QStringList{"--", sandbox.app};
        }
        const Result run = sandbox.run(launch);
        ASSERT_TRUE(run.ended);

        const QString name = QFileInfo(helperPath).fileName();
        const std::vector<LogLine> warnings = withMessage(run.entries(), inUse);
        ASSERT_EQ(warnings.size(), 1U) << run.logFile.toStdString();
        EXPECT_EQ(warnings.front().tag, QStringLiteral("WARN"));
        const QString listed = QStringLiteral(" processes=[%1 (%2)]").arg(name).arg(helper.pid());
        EXPECT_TRUE(warnings.front().fields.endsWith(listed))
            << warnings.front().fields.toStdString();
        EXPECT_EQ(messagesOf(run.entries()).back(), std::string(exited));
        EXPECT_EQ(withMessage(run.entries(), updateOk).size(), 1U);
        ASSERT_TRUE(readRecord(sandbox.setup).has_value()) << "the setup did not start";

        const std::optional<utils::UpdateRecord> record = lastUpdate(sandbox);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->inUse, (QList<utils::RunningProgram>{{name, helper.pid()}}));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
