#include "update_app.h"

#include "command_line.h"
#include "elevated_setup.h"
#include "process_watch.h"
#include "setup_file.h"

#include "flog/call_site.h"
#include "flog/exception.h"
#include "flog/logger.h"
#include "flog/qt.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/program_start.h"
#include "platform/result.h"
#include "platform/update_lock.h"
#include "utils/build_identity.h"
#include "utils/log_files.h"
#include "utils/logs_folder.h"
#include "utils/redaction.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {
// A setup that runs this long is reported, and again after each such span.
constexpr int setupWarningMinutes = 10;

// The framework's words for a failed start, with the system's text and number.
QString startFailureText(platform::error_number error)
{
    return QStringLiteral("Process failed to start: %1 (error %2)")
        .arg(QString::fromStdString(platform::system_error_text(error)))
        .arg(error);
}

// The system's error for a failed start of program with arguments (Windows
// command line form), where the system tells one (Windows): the framework
// keeps neither its number nor, for a detached start, its text, so the system
// is asked again for the same program and arguments.
platform::result<void> checkStart(const QString &program, const QString &arguments)
{
    // An empty program is refused before the system is asked.
    if (program.isEmpty()) {
        return {};
    }
    return platform::check_start(program.toStdString(), arguments.toStdString());
}

// Why the framework could not start process.
QString startFailureReason(const QProcess &process)
{
    const platform::result<void> started =
        checkStart(process.program(), updater::windowsArguments(process.arguments()));
    return started ? process.errorString() : startFailureText(started.error());
}

bool needsElevation(const updater::SetupCommand &command)
{
    const platform::result<void> started = checkStart(command.program, updater::windowsArguments(command));
    return !started && started.error() == platform::elevation_required_error;
}
} // namespace

UpdateApp::UpdateApp(int &argc, char **argv, const QString &setup, const QStringList &relaunch,
                     const QStringList &ignoredArguments)
    : QCoreApplication(argc, argv)
    , setupProgram(setup)
    , relaunchArguments(relaunch)
{
    QCoreApplication::setApplicationName(QStringLiteral("updater-%1").arg(utils::environment()));
    QCoreApplication::setApplicationVersion(utils::version());
    // The log file is named after the application, so the name has to be set first.
    utils::createAndAddFileOutputHook(flog::global_logger, QString());

    connect(this, &UpdateApp::statusChanged, this, &UpdateApp::statusUpdate);

    FLOG_INFO(flog::global_logger) << flog::object_tag(this) << "updater app starting"
                                   << flog::field("version", utils::version())
                                   << flog::field("arguments",
                                                  utils::anonymizeUserPaths(utils::redactTokens(relaunchArguments)))
                                   << flog::field("setup", utils::anonymizeUserPath(setupProgram))
                                   << flog::field("pid", QCoreApplication::applicationPid());

    // A misspelt option must not pass unseen: "--sha265" would run an unchecked setup.
    for (const QString &argument : utils::anonymizeUserPaths(utils::redactTokens(ignoredArguments))) {
        FLOG_WARNING(flog::global_logger) << flog::object_tag(this) << "unknown option ignored"
                                          << flog::field("argument", argument);
    }

    if (setupProgram.isEmpty()) {
        throw FLOG_OBJECT_EXCEPTION(this, "no setup program filename was given");
    }

    // Taken before anything is waited for, and kept to the end: a second
    // updater started meanwhile must find it held.
    // The product's folder as the log file's: opened without following a
    // link, so that a link there cannot place the lock file elsewhere.
    const QString location =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).absolutePath();
    // A folder that cannot be opened fails the lock, which names why.
    platform::result<platform::update_lock> lock = platform::acquire_update_lock(
        platform::open_private_folder(platform::open_folder(location.toStdString()).value_or(platform::folder_handle()),
                                      utils::productName().toStdString())
            .value_or(platform::folder_handle()));
    if (!lock) {
        // The update is not held back by a lock that cannot be had.
        FLOG_WARNING(flog::global_logger) << flog::object_tag(this) << "cannot lock the update"
                                          << flog::field("error", lock.error());
    } else if (!lock->is_open()) {
        FLOG_WARNING(flog::global_logger) << flog::object_tag(this) << "another update is running";
        otherUpdateRunning = true;
        // Nothing is started: the loop ends as soon as it runs.
        QTimer::singleShot(0, this, [] { QCoreApplication::quit(); });
        return;
    } else {
        updateLock = std::move(*lock);
    }

    stillRunningTimer.setTimerType(Qt::CoarseTimer);
    connect(&stillRunningTimer, &QTimer::timeout, this, &UpdateApp::warnSetupStillRunning);

    // Gives the application that started us time to exit before its files are replaced.
    QTimer::singleShot(std::chrono::seconds(2), Qt::CoarseTimer, this, &UpdateApp::startDelayOver);
}

UpdateApp::~UpdateApp()
{
    if (process) {
        // A setup still running is killed by the process object; its last signals
        // must not reach a half-destroyed application.
        process->disconnect(this);
        process.reset();
    }
    updateLock.reset();
}

void UpdateApp::setExpectedSetupDigest(const QString &sha256)
{
    expectedSetupDigest = sha256;
}

void UpdateApp::setRelaunchUnchanged(bool relaunch)
{
    relaunchUnchanged = relaunch;
}

void UpdateApp::setInstaller(const QString &kind, const QStringList &extraArguments)
{
    installerName = kind;
    extraSetupArguments = extraArguments;
}

void UpdateApp::setRelaunchFolder(const QString &folder)
{
    relaunchFolder = folder;
}

void UpdateApp::setSetupLogFallback(const QString &folder)
{
    setupLogFallback = folder;
}

void UpdateApp::setWarningMinute(std::chrono::milliseconds length)
{
    warningMinute = length;
}

void UpdateApp::waitForProcess(const QString &pid, std::chrono::milliseconds limit)
{
    if (otherUpdateRunning) {
        return;
    }
    const std::optional<std::uint32_t> id = updater::processId(pid);
    if (!id.has_value()) {
        FLOG_WARNING(flog::global_logger) << flog::object_tag(this) << "invalid pid" << flog::field("pid", pid);
        return;
    }
    platform::result<platform::process_handle> opened = platform::open_process(*id);
    if (!opened) {
        FLOG_WARNING(flog::global_logger) << flog::object_tag(this) << "cannot wait for process"
                                          << flog::field("pid", *id) << flog::field("error", opened.error());
        return;
    }
    if (!opened->is_open()) {
        FLOG_DEBUG(flog::global_logger) << flog::object_tag(this) << "process not running" << flog::field("pid", *id);
        return;
    }
    watchedPid = *id;
    waitingForProcess = true;
    processWatch = std::make_unique<ProcessWatch>(std::move(*opened), limit);
    connect(processWatch.get(), &ProcessWatch::ended, this, &UpdateApp::processEnded);
    connect(processWatch.get(), &ProcessWatch::timedOut, this, &UpdateApp::processWaitTimedOut);
    FLOG_DEBUG(flog::global_logger) << flog::object_tag(this) << "waiting for process to end"
                                    << flog::field("pid", watchedPid);
}

void UpdateApp::startDelayOver()
{
    startDelayElapsed = true;
    launchWhenReady();
}

void UpdateApp::processEnded()
{
    FLOG_DEBUG(flog::global_logger) << flog::object_tag(this) << "process ended" << flog::field("pid", watchedPid);
    waitingForProcess = false;
    launchWhenReady();
}

void UpdateApp::processWaitTimedOut()
{
    FLOG_WARNING(flog::global_logger) << flog::object_tag(this)
                                      << "process still running after timeout, launching setup"
                                      << flog::field("pid", watchedPid);
    waitingForProcess = false;
    launchWhenReady();
}

void UpdateApp::launchWhenReady()
{
    // Each of the two is reached once, so the setup starts once.
    if (startDelayElapsed && !waitingForProcess) {
        launchSetup();
    }
}

void UpdateApp::setStatus(Status newStatus)
{
    if (newStatus == status) {
        return;
    }
    status = newStatus;
    if (status != Status::Started) {
        // The setup has ended, or never ran.
        stillRunningTimer.stop();
    }
    emit statusChanged(status);
}

void UpdateApp::warnSetupStillRunning()
{
    // An installer that ignores its silent switch waits for a user who never
    // sees it; killing it would leave a broken installation, so it is only told.
    ++stillRunningWarnings;
    FLOG_WARNING(flog::global_logger) << flog::object_tag(this) << "setup process still running"
                                      << flog::field("minutes", stillRunningWarnings * setupWarningMinutes);
}

void UpdateApp::statusUpdate(UpdateApp::Status newStatus)
{
    FLOG_DEBUG(flog::global_logger) << flog::object_tag(this) << "updater status"
                                    << flog::field("status", newStatus);

    switch (newStatus) {
    case Status::Failed:
        FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "failed to apply update"
                                        << flog::field("setupProgram", utils::anonymizeUserPath(setupProgram));
        if (relaunchUnchanged && !setupStarted) {
            relaunchCorventa(true);
        } else {
            QCoreApplication::quit();
        }
        break;
    case Status::UpdateFinished:
        FLOG_INFO(flog::global_logger) << flog::object_tag(this) << "update finished successfully"
                                       << flog::field("setupProgram", utils::anonymizeUserPath(setupProgram));
        relaunchCorventa(false);
        break;
    case Status::Starting:
    case Status::Started:
        break;
    }
}

void UpdateApp::launchSetup()
{
    setStatus(Status::Started);

    const std::optional<updater::InstallerKind> kind = updater::installerKind(installerName);
    if (!kind.has_value()) {
        FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "unknown installer kind"
                                        << flog::field("installer", installerName);
        setStatus(Status::Failed);
        return;
    }

    process = std::make_unique<QProcess>();
    // Long paths start by their short form where the system needs it.
    setupCommand = updater::setupCommand(
        *kind, QString::fromStdString(platform::startable_path(setupProgram.toStdString())), setupLogPath(*kind),
        extraSetupArguments, QString::fromStdString(platform::windows_installer_path()),
        platform::running_program_holds_its_folder ? updater::CommandLineForm::windows
                                                   : updater::CommandLineForm::argumentVector);
    const QStringList &setupArguments = setupCommand.arguments;
#if defined(Q_OS_WIN)
    // Written by the Windows rules, NSIS's "/D=" and the log switch as they stand.
    process->setNativeArguments(updater::windowsArguments(setupCommand));
    const QStringList startArguments;
#else
    const QStringList &startArguments = setupArguments;
#endif

    connect(process.get(), &QProcess::started, this, [this] { setupStarted = true; });
    connect(process.get(), &QProcess::finished, this, &UpdateApp::setupFinished);
    connect(process.get(), &QProcess::errorOccurred, this, &UpdateApp::processErrorOccurred);

    // Checked before anything is logged as launching: a refused setup never starts.
    if (expectedSetupDigest.has_value()) {
        // Taken now, after the wait: the file that starts is the one checked here.
        setupFile = std::make_unique<SetupFile>(setupProgram);
        if (!setupFile->matches(*expectedSetupDigest)) {
            FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "setup program digest mismatch"
                                            << flog::field("expected", *expectedSetupDigest)
                                            << flog::field("found", setupFile->digest());
            setupFile.reset();
            setStatus(Status::Failed);
            return;
        }
        FLOG_DEBUG(flog::global_logger) << flog::object_tag(this) << "setup program digest verified"
                                        << flog::field("sha256", setupFile->digest());
    }

    FLOG_DEBUG(flog::global_logger) << flog::object_tag(this) << "launching setup process"
                                    << flog::field("setup", utils::anonymizeUserPath(setupProgram))
                                    << flog::field("params", utils::anonymizeUserPaths(utils::redactTokens(setupArguments)));

    // Nothing reads the setup's output: it goes to the null device, or else
    // the process object would keep every byte of it in memory until the end.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    stillRunningTimer.start(warningMinute * setupWarningMinutes);
    if (!setupFile) {
        process->start(setupCommand.program, startArguments, QIODevice::ReadOnly);
        return;
    }
    emit setupVerified();
    if (setupCommand.package) {
        // The system's installer reads the package, which stays held meanwhile.
        process->start(setupCommand.program, startArguments, QIODevice::ReadOnly);
        return;
    }
    setupFile->start(*process, startArguments);
}

QString UpdateApp::setupLogPath(updater::InstallerKind kind)
{
    // Held to the end of the run: on Windows nobody can rename it or put a
    // link in its place meanwhile.
    setupLogFolder = utils::openLogsFolder();
    const QString path = utils::logFilePath(QStringLiteral("setup"));
    const bool takesLog = kind == updater::InstallerKind::inno
                          || updater::isInstallerPackage(
                              setupProgram, QString::fromStdString(platform::windows_installer_path()));
    if (setupLogFolder.is_open() || !takesLog) {
        return path;
    }
    // The logs folder was refused: the setup's log never goes through a link there.
    if (!setupLogFallback.isEmpty()) {
        const QString fallback = QDir(setupLogFallback).filePath(QFileInfo(path).fileName());
        FLOG_WARNING(flog::global_logger) << flog::object_tag(this) << "setup log in copy folder"
                                          << flog::field("file", utils::anonymizeUserPath(fallback));
        return fallback;
    }
    FLOG_WARNING(flog::global_logger) << flog::object_tag(this) << "setup runs without log";
    return {};
}

void UpdateApp::setupFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    setupFile.reset();
    if (exitStatus == QProcess::CrashExit) {
        FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "setup process crashed"
                                        << flog::field("reason", platform::crash_reason(exitCode));
        setStatus(Status::Failed);
        return;
    }
    const updater::SetupResult result = updater::setupResult(setupCommand, exitCode);
    if (result == updater::SetupResult::failed) {
        FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "setup process did not finish correctly"
                                        << flog::field("exitCode", exitCode);
        setStatus(Status::Failed);
    } else {
        if (result == updater::SetupResult::restartRequired) {
            FLOG_INFO(flog::global_logger) << flog::object_tag(this) << "restart required to complete setup"
                                           << flog::field("exitCode", exitCode);
        }
        FLOG_DEBUG(flog::global_logger) << flog::object_tag(this) << "setup finished correctly";
        setStatus(Status::UpdateFinished);
    }
}

void UpdateApp::processErrorOccurred(QProcess::ProcessError error)
{
    if (error == QProcess::FailedToStart && needsElevation(setupCommand)) {
        launchElevatedSetup();
        return;
    }
    // No finished signal follows a failed start.
    setupFile.reset();
    FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "setup process failed"
                                    << flog::field("error", error)
                                    << flog::field("reason", process->errorString());
    setStatus(Status::Failed);
}

void UpdateApp::launchElevatedSetup()
{
    FLOG_INFO(flog::global_logger) << flog::object_tag(this) << "requesting elevation for setup"
                                   << flog::field("setup", utils::anonymizeUserPath(setupCommand.program));
    elevatedSetup = std::make_unique<ElevatedSetup>();
    connect(elevatedSetup.get(), &ElevatedSetup::finished, this, &UpdateApp::setupFinished);
    // The held setup file stays held: the elevated start reads it too. The
    // same command line as the usual start.
    const std::uint32_t error =
        elevatedSetup->start(setupCommand.program, updater::windowsArguments(setupCommand));
    if (error == 0) {
        setupStarted = true;
        return;
    }
    elevatedSetup.reset();
    setupFile.reset();
    if (error == platform::cancelled_error) {
        FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "elevation declined";
    } else {
        FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "setup process failed"
                                        << flog::field("error", QProcess::FailedToStart)
                                        << flog::field("reason", startFailureText(error));
    }
    setStatus(Status::Failed);
}

void UpdateApp::relaunchCorventa(bool unchanged)
{
    if (processWatch && processWatch->processRunning()) {
        // It outlived the wait: a second instance would run beside it.
        FLOG_WARNING(flog::global_logger) << flog::object_tag(this) << "application still running, not relaunched"
                                          << flog::field("pid", watchedPid);
    } else if (relaunchArguments.isEmpty()) {
        FLOG_DEBUG(flog::global_logger) << flog::object_tag(this) << "no relaunch arguments given, will simply quit";
    } else {
        // The program element is filtered with its arguments: it may carry a
        // secret too, or be the key whose value the first argument is.
        QStringList loggedArguments = utils::anonymizeUserPaths(utils::redactTokens(relaunchArguments));
        const QString processName = loggedArguments.takeFirst();
        // An object rather than the static start: only it tells why a start failed.
        QProcess relaunch;
        relaunch.setProgram(relaunchArguments.takeFirst());
        relaunch.setArguments(relaunchArguments);
        if (!relaunchFolder.isEmpty() && QFileInfo(relaunchFolder).isDir()) {
            relaunch.setWorkingDirectory(relaunchFolder);
        } else if (!relaunchFolder.isEmpty()) {
            // Gone with the update: the application's own folder rather than
            // the copy's, which a later run removes.
            const QFileInfo program(relaunch.program());
            FLOG_WARNING(flog::global_logger) << flog::object_tag(this) << "relaunch folder missing"
                                              << flog::field("folder", utils::anonymizeUserPath(relaunchFolder));
            if (program.isAbsolute() && program.dir().exists()) {
                relaunch.setWorkingDirectory(QDir::toNativeSeparators(program.absolutePath()));
            }
        }

        if (relaunch.startDetached()) {
            FLOG_INFO(flog::global_logger) << flog::object_tag(this)
                                           << (unchanged ? "relaunched corventa unchanged"
                                                         : "relaunched corventa successfully")
                                           << flog::field("processName", processName)
                                           << flog::field("args", loggedArguments);
        } else {
            FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "failed to relaunch corventa"
                                            << flog::field("processName", processName)
                                            << flog::field("args", loggedArguments)
                                            << flog::field("reason", startFailureReason(relaunch));
        }
    }
    QCoreApplication::quit();
}
