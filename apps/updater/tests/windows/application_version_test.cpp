// The application's program before and after a real NSIS installer of its new
// version (installers/versioned_setup.nsi), run through the real updater.exe
// under Wine: app.exe carries a version resource (windres), 1.2.3.4 before
// and 2.0.0.7 in the installer. Into the installation it replaces the
// program; into another folder it leaves it as it was, which the updater
// tells with "setup changed nothing" while the outcome stays a success.

#include "child_record.h"
#include "host_path.h"
#include "updater_run.h"

#include "test_support/scoped_data_home.h"
#include "utils/update_record.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace updater_test;

const QString updaterPath = windowsPath(UPDATER_PATH);
const QString oldAppPath = windowsPath(OLD_APP_PATH);
const QString installers = windowsPath(TEST_INSTALLERS);

struct Case {
    const char *name;
    // The folder that the installer is told, inside the sandbox.
    const char *target;
    bool changed;
    const char *versionAfter;
    bool warned;
};

TEST(InstallerRealReplacingTheApplication, TellsWhetherAndToWhichVersion)
{
    const std::vector<Case> cases{
        {"into-the-installation", "installed", true, "2.0.0.7", false},
        {"into-another-folder", "elsewhere", false, "1.2.3.4", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterSandbox sandbox(updaterPath);
        ASSERT_TRUE(sandbox.valid());
        const QString installed = sandbox.dir + QStringLiteral("/installed");
        ASSERT_TRUE(QDir().mkpath(installed));
        const QString app = QDir::toNativeSeparators(installed + QStringLiteral("/app.exe"));
        ASSERT_TRUE(QFile::copy(oldAppPath, app));
        const QString target = QDir::toNativeSeparators(sandbox.dir + u'/' + QLatin1String(c.target));

        const Result run = sandbox.run({.arguments = {"--installer=nsis",
                                                      "--setup=" + installers + QStringLiteral("\\versioned-setup.exe"),
                                                      "--setup-arg=/D=" + target, "--", app},
                                        .awaitLogEnd = true,
                                        .timeout = std::chrono::seconds(150)});
        ASSERT_TRUE(run.ended);
        const std::vector<LogLine> entries = run.entries();
        const std::vector<std::string> messages = messagesOf(entries);
        EXPECT_EQ(std::ranges::count(messages, std::string(updateOk)), 1) << testing::PrintToString(messages);
        const auto warning = std::ranges::find_if(
            entries, [](const LogLine &line) { return line.message == QLatin1String(changedNothing); });
        ASSERT_EQ(warning != entries.end(), c.warned) << testing::PrintToString(messages);
        if (c.warned) {
            EXPECT_TRUE(warning->fields.endsWith(QStringLiteral("\\installed\\app.exe")))
                << warning->fields.toStdString();
        }

        const test_support::ScopedDataHome home(sandbox.dataHome);
        const std::optional<utils::UpdateRecord> record = utils::lastUpdateRecord();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->outcome, utils::UpdateOutcome::succeeded);
        EXPECT_EQ(record->applicationChanged, c.changed);
        EXPECT_EQ(record->applicationVersionBefore, QStringLiteral("1.2.3.4"));
        EXPECT_EQ(record->applicationVersionAfter, QLatin1String(c.versionAfter));
        // What came back starts.
        EXPECT_TRUE(waitFor([&] { return readRecord(app).has_value(); }));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
