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
#include "utils/launch_id.h"
#include "utils/logs_folder.h"
#include "utils/redaction.h"
#include "utils/update_record.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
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

// The product's folder, the log file's too, opened without following a
// link: a link there can place neither the lock nor the record elsewhere.
platform::result<platform::folder_handle> openDataFolder()
{
    const QString location =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).absolutePath();
    const platform::result<platform::folder_handle> parent = platform::open_folder(location.toStdString());
    if (!parent) {
        return platform::failure{parent.error()};
    }
    return platform::open_private_folder(*parent, utils::productName().toStdString());
}
} // namespace

UpdateApp::UpdateApp(int &argc, char **argv, const QString &setup, const QStringList &relaunch,
                     const QStringList &ignoredArguments, const QStringList &unknownOptions)
    : QCoreApplication(argc, argv)
    , setupProgram(setup)
    , relaunchArguments(relaunch)
{
    QCoreApplication::setApplicationName(QStringLiteral("updater-%1").arg(utils::environment()));
    QCoreApplication::setApplicationVersion(utils::version());
    // The log file is named after the application, so the name has to be set first.
    record.updaterLog = QFileInfo(utils::createAndAddFileOutputHook(flog::global_logger, QString())).fileName();
    record.started = QDateTime::currentDateTimeUtc();
    record.launchId = QString::fromStdString(utils::launchId);
    record.updaterVersion = utils::version();
    record.pid = QCoreApplication::applicationPid();
    // What the application was told after an earlier update is no word on this one.
    qunsetenv(utils::updateOutcomeVariable);
    qunsetenv(utils::updateLaunchIdVariable);

    connect(this, &UpdateApp::statusChanged, this, &UpdateApp::statusUpdate);

    FLOG_INFO(flog::global_logger) << flog::object_tag(this) << "updater app starting"
                                   << flog::field("version", utils::version())
                                   << flog::field("arguments",
                                                  utils::anonymizeUserPaths(utils::redactTokens(relaunchArguments)))
                                   << flog::field("setup", utils::redactValue(setupProgram))
                                   << flog::field("pid", QCoreApplication::applicationPid());

    for (const QString &argument : utils::anonymizeUserPaths(utils::redactTokens(ignoredArguments))) {
        FLOG_WARNING(flog::global_logger) << flog::object_tag(this) << "unknown option ignored"
                                          << flog::field("argument", argument);
    }
    // A misspelt option must not pass: "--sha265" would run an unchecked setup.
    for (const QString &argument : utils::anonymizeUserPaths(utils::redactTokens(unknownOptions))) {
        FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "unknown option"
                                        << flog::field("argument", argument);
    }
    refused = !unknownOptions.isEmpty();

    // Taken before anything can fail, so that a refused run leaves its
    // record too, and kept to the end: a second updater started meanwhile
    // must find it held.
    platform::result<platform::folder_handle> folder = openDataFolder();
    platform::result<platform::update_lock> lock =
        folder ? platform::acquire_update_lock(*folder) : platform::result<platform::update_lock>(
                                                              platform::failure{folder.error()});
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
        // Only the lock's holder writes the record: another run's stays whole.
        dataFolder = std::move(*folder);
        writeRecord();
    }

    if (setupProgram.isEmpty()) {
        endRecord(utils::UpdateRelaunch::none);
        throw FLOG_OBJECT_EXCEPTION(this, "no setup program filename was given");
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
                                        << flog::field("setupProgram", utils::redactValue(setupProgram));
        if (relaunchUnchanged && !setupStarted) {
            relaunchCorventa(true);
        } else {
            endRecord(utils::UpdateRelaunch::none);
            QCoreApplication::quit();
        }
        break;
    case Status::UpdateFinished:
        FLOG_INFO(flog::global_logger) << flog::object_tag(this) << "update finished successfully"
                                       << flog::field("setupProgram", utils::redactValue(setupProgram));
        relaunchCorventa(false);
        break;
    case Status::Starting:
    case Status::Started:
        break;
    }
}

void UpdateApp::launchSetup()
{
    if (refused) {
        setStatus(Status::Failed);
        return;
    }
    setStatus(Status::Started);

    const std::optional<updater::InstallerKind> kind = updater::installerKind(installerName);
    if (!kind.has_value()) {
        FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "unknown installer kind"
                                        << flog::field("installer", utils::redactValue(installerName));
        setStatus(Status::Failed);
        return;
    }

    // A path, never a name to look up: a relative one lies in the updater's
    // own folder, the working directory, with and without a digest.
    const QString program = QDir::current().absoluteFilePath(setupProgram);
    process = std::make_unique<QProcess>();
    // Long paths start by their short form where the system needs it.
    setupCommand = updater::setupCommand(
        *kind, QString::fromStdString(platform::startable_path(program.toStdString())), setupLogPath(*kind),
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
        setupFile = std::make_unique<SetupFile>(program);
        if (setupFile->startError() == 0 && !setupFile->matches(*expectedSetupDigest)) {
            if (setupFile->digest().isEmpty()) {
                // Unreadable, too large or changed while read: nothing to compare.
                FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "setup program digest mismatch"
                                                << flog::field("expected", utils::redactValue(*expectedSetupDigest))
                                                << flog::field("found", QString())
                                                << flog::field("reason", setupFile->reason());
            } else {
                FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "setup program digest mismatch"
                                                << flog::field("expected", utils::redactValue(*expectedSetupDigest))
                                                << flog::field("found", setupFile->digest());
            }
            setupFile.reset();
            setStatus(Status::Failed);
            return;
        }
        if (setupFile->startError() == 0) {
            FLOG_DEBUG(flog::global_logger) << flog::object_tag(this) << "setup program digest verified"
                                            << flog::field("sha256", setupFile->digest());
        }
    }

    FLOG_DEBUG(flog::global_logger) << flog::object_tag(this) << "launching setup process"
                                    << flog::field("setup", utils::redactValue(program))
                                    << flog::field("params", utils::anonymizeUserPaths(utils::redactTokens(setupArguments)));

    if (setupFile && setupFile->startError() != 0) {
        // The start fails as it would without the digest: the file is neither
        // read nor copied.
        FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "setup process failed"
                                        << flog::field("error", QProcess::FailedToStart)
                                        << flog::field("reason", QString::fromStdString(platform::system_error_text(
                                                                     setupFile->startError())));
        setupFile.reset();
        setStatus(Status::Failed);
        return;
    }

    // Nothing reads the setup's output: it goes to the null device, or else
    // the process object would keep every byte of it in memory until the end.
    // Nothing writes to its input either: a setup that asks gets the end of
    // the input at once instead of waiting for ever.
    process->setStandardInputFile(QProcess::nullDevice());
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
                                          << flog::field("file", utils::redactValue(fallback));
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
    record.setupExitCode = exitCode;
    const updater::SetupResult result = updater::setupResult(setupCommand, exitCode);
    record.restartRequired = result == updater::SetupResult::restartRequired;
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
                                   << flog::field("setup", utils::redactValue(setupCommand.program));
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
        endRecord(utils::UpdateRelaunch::none);
    } else if (relaunchArguments.isEmpty()) {
        FLOG_DEBUG(flog::global_logger) << flog::object_tag(this) << "no relaunch arguments given, will simply quit";
        endRecord(utils::UpdateRelaunch::none);
    } else {
        // The program element is filtered with its arguments: it may carry a
        // secret too, or be the key whose value the first argument is.
        QStringList loggedArguments = utils::anonymizeUserPaths(utils::redactTokens(relaunchArguments));
        const QString processName = loggedArguments.takeFirst();
        // An object rather than the static start: only it tells why a start failed.
        QProcess relaunch;
        relaunch.setProgram(relaunchArguments.takeFirst());
        relaunch.setArguments(relaunchArguments);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(utils::updateOutcomeVariable),
                           unchanged ? QStringLiteral("unchanged") : QStringLiteral("succeeded"));
        environment.insert(QString::fromLatin1(utils::updateLaunchIdVariable), record.launchId);
        relaunch.setProcessEnvironment(environment);
        if (!relaunchFolder.isEmpty() && QFileInfo(relaunchFolder).isDir()) {
            relaunch.setWorkingDirectory(relaunchFolder);
        } else if (!relaunchFolder.isEmpty()) {
            // Gone with the update: the application's own folder rather than
            // the copy's, which a later run removes.
            const QFileInfo program(relaunch.program());
            FLOG_WARNING(flog::global_logger) << flog::object_tag(this) << "relaunch folder missing"
                                              << flog::field("folder", utils::redactValue(relaunchFolder));
            if (program.isAbsolute() && program.dir().exists()) {
                relaunch.setWorkingDirectory(QDir::toNativeSeparators(program.absolutePath()));
            }
        }

        // Before the start: the application may read the record at once.
        endRecord(unchanged ? utils::UpdateRelaunch::unchanged : utils::UpdateRelaunch::updated);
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
            endRecord(utils::UpdateRelaunch::failed);
        }
    }
    QCoreApplication::quit();
}

void UpdateApp::writeRecord()
{
    if (!dataFolder.is_open()) {
        return;
    }
    const platform::result<void> written =
        platform::replace_file(dataFolder, utils::updateRecordFileName, utils::updateRecordJson(record).toStdString());
    if (!written) {
        FLOG_WARNING(flog::global_logger) << flog::object_tag(this) << "cannot write the update record"
                                          << flog::field("error", written.error());
    }
}

void UpdateApp::endRecord(utils::UpdateRelaunch relaunch)
{
    if (status == Status::UpdateFinished) {
        record.outcome = utils::UpdateOutcome::succeeded;
    } else {
        record.outcome = setupStarted ? utils::UpdateOutcome::failed : utils::UpdateOutcome::notStarted;
    }
    if (setupStarted) {
        record.setupLog = QFileInfo(setupCommand.logPath).fileName();
    }
    record.relaunch = relaunch;
    record.ended = QDateTime::currentDateTimeUtc();
    writeRecord();
}
