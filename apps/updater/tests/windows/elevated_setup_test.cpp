// The start of a setup with administrator rights through the shell, under
// Wine, which runs every process elevated: so no start here ever fails with
// ERROR_ELEVATION_REQUIRED and no prompt appears. Checked are the start itself
// (arguments byte for byte, working directory, exit codes and crash codes, in
// the event loop too) and the system's own error of a start, which decides
// between the usual start and this one.

#include "installer.h"
#include "setup_start.h"

#include "platform/processes.h"
#include "platform/program_start.h"
#include "child_record.h"
#include "host_path.h"
#include "test_support/win32.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const QString childPath = QDir::toNativeSeparators(QStringLiteral("Z:") + QStringLiteral(WINDOWS_TEST_CHILD));

// Spaces, quotes, trailing backslashes, an empty string and characters outside
// every ANSI code page: what a naive quoting or an 8-bit detour would change.
const QStringList trickyArguments = {QStringLiteral("/SILENT"),
                                     QStringLiteral("with space"),
                                     QStringLiteral(R"(say "hi")"),
                                     QStringLiteral(R"(C:\dir with space\)"),
                                     QStringLiteral(R"(ends\)"),
                                     QStringLiteral(R"(\\server\share\\)"),
                                     QString(),
                                     QStringLiteral(R"(" \" \\")"),
                                     QStringLiteral("Grüße € 日本 😀")};

class SetupStartElevated : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        program = QDir::toNativeSeparators(dir.path() + QStringLiteral("/setup ü.exe"));
        ASSERT_TRUE(QFile::copy(childPath, program));
        previousDirectory = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
    }
    void TearDown() override
    {
        QDir::setCurrent(previousDirectory);
        qunsetenv("WINDOWS_TEST_SETUP");
    }

    // Exit code of the program started through the shell; nothing on failure.
    std::optional<std::uint32_t> runElevated(const QStringList &arguments)
    {
        return runElevated(program, updater::windowsArguments(arguments));
    }

    static std::optional<std::uint32_t> runElevated(const QString &program, const QString &arguments)
    {
        const platform::result<platform::process_handle> started =
            platform::start_elevated(program.toStdString(), arguments.toStdString());
        EXPECT_TRUE(started.has_value()) << "error " << started.error();
        if (!started) {
            return std::nullopt;
        }
        const auto process = reinterpret_cast<HANDLE>(started->native());
        EXPECT_EQ(WaitForSingleObject(process, 60'000), WAIT_OBJECT_0);
        const platform::result<std::uint32_t> code = platform::process_exit_code(*started);
        return code ? std::optional<std::uint32_t>(*code) : std::nullopt;
    }

    const QTemporaryDir dir;
    QString program;
    QString previousDirectory;
    int argc = 1;
    char name[8] = "test";
    char *argv[2] = {name, nullptr};
};

TEST_F(SetupStartElevated, PassesArgumentsAndDirectoryUnchanged)
{
    EXPECT_EQ(runElevated(trickyArguments), std::optional<std::uint32_t>(0));
    const std::optional<ChildRecord> record = readRecord(program);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->arguments, trickyArguments);
    EXPECT_EQ(QDir(record->workingDirectory).canonicalPath(), QDir(dir.path()).canonicalPath());
}

TEST_F(SetupStartElevated, ReportsExitAndCrashCodes)
{
    qputenv("WINDOWS_TEST_SETUP", "3");
    EXPECT_EQ(runElevated({QStringLiteral("/SILENT")}), std::optional<std::uint32_t>(3));
    qputenv("WINDOWS_TEST_SETUP", "crash");
    EXPECT_EQ(runElevated({QStringLiteral("/SILENT")}), std::optional<std::uint32_t>(0xC0000005U));
}

// A failure with the system's reason, never taken for a declined prompt.
TEST_F(SetupStartElevated, MissingProgramIsRefused)
{
    const platform::result<platform::process_handle> started =
        platform::start_elevated((dir.path() + QStringLiteral("/missing.exe")).toStdString(), {});
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error(), 0U);
    EXPECT_NE(started.error(), platform::cancelled_error);
}

// A per-machine NSIS installer takes "/S" and "/D=" only as they stand, and
// "/D=" only last and unquoted: through the elevated start with the setup's
// own command line it installs silently into a folder with spaces.
TEST_F(SetupStartElevated, PerMachineNsisInstallsSilentlyIntoItsFolder)
{
    const QString target = QDir::toNativeSeparators(dir.path() + QStringLiteral("/Program Files/corventa app"));
    const updater::SetupCommand command = updater::setupCommand(
        updater::InstallerKind::nsis, windowsPath(TEST_INSTALLERS) + QStringLiteral("\\per-machine-setup.exe"),
        QString(), {"/D=" + target, QStringLiteral("/NCRC")}, {}, updater::CommandLineForm::windows);
    EXPECT_EQ(runElevated(command.program, updater::windowsArguments(command)),
              std::optional<std::uint32_t>(0));
    QFile log(target + QStringLiteral("/install.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("example setup: silent=yes\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("example setup: installed to " + target.toUtf8() + "\r\n")) << text.toStdString();
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/example_app.exe")));
}

// Waited for in the event loop and judged as the framework judges its own
// processes: an exception code is a crash.
TEST_F(SetupStartElevated, SetupEndsInTheEventLoop)
{
    const QCoreApplication app(argc, argv);
    struct Case {
        const char *outcome;
        int exitCode;
        QProcess::ExitStatus status;
    };
    for (const Case &c : {Case{"3", 3, QProcess::NormalExit}, Case{"0", 0, QProcess::NormalExit},
                          Case{"crash", static_cast<int>(0xC0000005U), QProcess::CrashExit}}) {
        qputenv("WINDOWS_TEST_SETUP", c.outcome);
        updater::SetupCommand command;
        command.program = program;
        command.arguments = {QStringLiteral("/SILENT")};
        updater::SetupStart setup(command, {}, std::chrono::minutes(1));
        std::optional<std::pair<int, QProcess::ExitStatus>> ended;
        QObject::connect(&setup, &updater::SetupStart::finished,
                         [&ended](int code, QProcess::ExitStatus status) { ended.emplace(code, status); });
        const platform::result<void> started = setup.startElevated();
        ASSERT_TRUE(started) << "error " << started.error();
        EXPECT_TRUE(setup.ran());
        const QDeadlineTimer deadline(60s);
        while (!ended && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        ASSERT_TRUE(ended.has_value()) << c.outcome;
        EXPECT_EQ(ended->first, c.exitCode) << c.outcome;
        EXPECT_EQ(ended->second, c.status) << c.outcome;
    }
}

TEST(SetupStartElevatedStatus, JudgedAsTheFrameworkDoes)
{
    EXPECT_EQ(updater::exitStatusOf(0), QProcess::NormalExit);
    EXPECT_EQ(updater::exitStatusOf(3010), QProcess::NormalExit);
    EXPECT_EQ(updater::exitStatusOf(0x7FFFFFFFU), QProcess::NormalExit);
    EXPECT_EQ(updater::exitStatusOf(0x80000003U), QProcess::CrashExit);
    EXPECT_EQ(updater::exitStatusOf(0xC0000005U), QProcess::CrashExit);
    EXPECT_EQ(updater::exitStatusOf(0xC0000409U), QProcess::CrashExit);
    EXPECT_EQ(updater::exitStatusOf(0xFFFFFFFFU), QProcess::NormalExit);
}

// The system's error of a start, learned without running the program.
TEST_F(SetupStartElevated, StartErrorOfAProgram)
{
    const platform::result<void> missing =
        platform::check_start((dir.path() + QStringLiteral("/missing.exe")).toStdString(), {"/SILENT"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(platform::system_error_text(missing.error()).empty());

    EXPECT_TRUE(platform::check_start(program.toStdString(), {"/SILENT"}).has_value());
    // Created suspended and ended: it never ran, so it wrote nothing down.
    QThread::msleep(500);
    EXPECT_FALSE(QFile::exists(program + QStringLiteral(".record")));
}

} // namespace
