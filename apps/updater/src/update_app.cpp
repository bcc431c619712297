#include "update_app.h"

#include "exit_codes.h"

#include "flog/call_site.h"
#include "flog/exception.h"
#include "flog/logger.h"
#include "flog/qt.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/program_start.h"
#include "platform/result.h"
#include "platform/signature.h"
#include "platform/update_lock.h"
#include "utils/build_identity.h"
#include "utils/log_files.h"
#include "utils/launch_id.h"
#include "utils/logs_folder.h"
#include "utils/redaction.h"
#include "utils/update_record.h"
#include "utils/update_record_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTimer>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

QString noSetupDetail()
{
    return QStringLiteral("no setup program filename was given");
}

// The framework's words for a failed start, with the system's text and number.
QString startFailureText(platform::error_number error)
{
    return QStringLiteral("Process failed to start: %1 (error %2)")
        .arg(QString::fromStdString(platform::system_error_text(error)))
        .arg(error);
}

// Why the framework could not start process: the system is asked again for
// the same program and arguments where it tells more (Windows).
QString startFailureReason(const QProcess &process)
{
    const platform::result<void> started =
        updater::startCheck(process.program(), updater::windowsArguments(process.arguments()));
    return started ? process.errorString() : startFailureText(started.error());
}

// A setup that an earlier updater started and that outlived it (the updater
// was killed): the installation is not free, although the lock is.
bool earlierSetupRunning(const platform::folder_handle &folder)
{
    return utils::recordedSetupRunning(folder);
}

// The setup's log, made here so that the setup writes into no file that
// someone else put at its name (a link to elsewhere, say).
struct SetupLog {
    // Empty when none could be made.
    QString path;
    // The name planned was taken: the log has a fresh one.
    bool nameTaken = false;
    platform::error_number error = 0;
};

SetupLog createSetupLog(const platform::folder_handle &folder, const QString &planned)
{
    const QFileInfo plan(planned);
    constexpr int attempts = 4;
    SetupLog log;
    QString name = plan.fileName();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const platform::result<void> made = platform::create_new_file(folder, name.toStdString());
        if (made) {
            log.path = plan.dir().filePath(name);
            return log;
        }
        log.error = made.error();
        if (made.error() != platform::file_exists_error) {
            return log;
        }
        log.nameTaken = true;
        name = QStringLiteral("%1-%2.log").arg(plan.completeBaseName(),
                                               QString::number(QRandomGenerator::system()->generate(), 36));
    }
    return log;
}
} // namespace

UpdateApp::UpdateApp(int &argc, char **argv, updater::Request given, updater::Workplace place,
                     updater::Timings times)
    : QCoreApplication(argc, argv)
    , request(std::move(given))
    , workplace(std::move(place))
    , timings(times)
{
    QCoreApplication::setApplicationName(QStringLiteral("updater-%1").arg(utils::environment()));
    QCoreApplication::setApplicationVersion(utils::version());
    // The log file is named after the application, so the name has to be set first.
    record.updaterLog = QFileInfo(utils::createAndAddFileOutputHook(flog::global_logger, QString())).fileName();
    record.started = QDateTime::currentDateTimeUtc();
    // As the log files carry it: a long id from the command line is bounded there.
    record.launchId = utils::fileNameLaunchId();
    record.updaterVersion = utils::version();
    record.pid = QCoreApplication::applicationPid();
    // What the application was told after an earlier update is no word on this one.
    qunsetenv(utils::updateOutcomeVariable);
    qunsetenv(utils::updateLaunchIdVariable);
    qunsetenv(utils::updateReasonVariable);

    connect(this, &UpdateApp::statusChanged, this, &UpdateApp::statusUpdate);

    FLOG_OBJECT_INFO(flog::global_logger, this) << "updater app starting"
                                                << flog::field("version", utils::version())
                                                << flog::field("arguments", utils::redactArguments(request.relaunch))
                                                << flog::field("setup", utils::redactValue(request.setup))
                                                << flog::field("pid", QCoreApplication::applicationPid());

    for (const QString &argument : utils::redactArguments(request.unknown.others)) {
        FLOG_OBJECT_WARNING(flog::global_logger, this) << "unknown option ignored"
                                                       << flog::field("argument", argument);
    }
    // A misspelt option must not pass: "--sha265" would run an unchecked setup.
    for (const QString &argument : utils::redactArguments(request.unknown.options)) {
        FLOG_OBJECT_ERROR(flog::global_logger, this) << "unknown option"
                                                     << flog::field("argument", argument);
    }

    // Taken before anything can fail, so that a refused run leaves its
    // record too, and kept to the end: a second updater started meanwhile
    // must find it held.
    platform::result<platform::folder_handle> folder = utils::openDataFolder();
    platform::result<platform::update_lock> lock =
        folder ? platform::acquire_update_lock(*folder) : platform::result<platform::update_lock>(
                                                              platform::failure{folder.error()});
    if (!lock) {
        // The update is not held back by a lock that cannot be had.
        FLOG_OBJECT_WARNING(flog::global_logger, this) << "cannot lock the update"
                                                       << flog::field("error", lock.error());
    } else if (!lock->is_open() || earlierSetupRunning(*folder)) {
        FLOG_OBJECT_WARNING(flog::global_logger, this) << "another update is running";
        // Nothing is started: the loop ends as soon as it runs.
        QTimer::singleShot(0, this, [] { QCoreApplication::quit(); });
        return;
    } else {
        updateLock = std::move(*lock);
        // Only the lock's holder writes the record: another run's stays whole.
        dataFolder = std::move(*folder);
        // A refused run writes its record once, ended, right below.
        if (!request.setup.isEmpty()) {
            writeRecord();
        }
    }

    if (request.setup.isEmpty()) {
        if (!request.relaunchUnchanged) {
            record.reason = utils::UpdateReason::noSetup;
            record.detail = noSetupDetail();
            endRecord(utils::UpdateRelaunch::none);
            throw FLOG_OBJECT_EXCEPTION(this, "no setup program filename was given");
        }
        // Nothing to install, and the application comes back: once it has
        // ended, as after any other update that installed nothing.
        FLOG_OBJECT_ERROR(flog::global_logger, this) << "no setup program filename was given";
    }

    gate = std::make_unique<updater::StartGate>(timings.startDelay, request.waitFor.has_value());
    connect(gate.get(), &updater::StartGate::processEnded, this, &UpdateApp::processEnded);
    connect(gate.get(), &updater::StartGate::waitTimedOut, this, &UpdateApp::processWaitTimedOut);
    connect(gate.get(), &updater::StartGate::open, this, &UpdateApp::launchSetup);
    if (request.waitFor) {
        // Once the loop runs: after what the entry point logs about this run.
        QTimer::singleShot(0, this, &UpdateApp::waitForProcess);
    }
}

UpdateApp::~UpdateApp()
{
    if (process) {
        // A setup still running is killed by the process object; its last signals
        // must not reach a half-destroyed application.
        process->disconnect(this);
        process.reset();
    }
    if (recordPending) {
        // The last chance of this run; what fails now the next run replaces.
        writeRecord();
    }
    updateLock.reset();
}

void UpdateApp::waitForProcess()
{
    const updater::WaitRequest &wait = *request.waitFor;
    if (!wait.pid.has_value()) {
        FLOG_OBJECT_WARNING(flog::global_logger, this)
            << "invalid pid" << flog::field("pid", utils::redactValue(wait.given));
        gate->noWait();
        return;
    }
    platform::result<platform::process_handle> opened = platform::open_process(*wait.pid);
    if (!opened) {
        FLOG_OBJECT_WARNING(flog::global_logger, this) << "cannot wait for process"
                                                       << flog::field("pid", *wait.pid)
                                                       << flog::field("error", opened.error());
        gate->noWait();
        return;
    }
    if (!opened->is_open()) {
        FLOG_OBJECT_DEBUG(flog::global_logger, this) << "process not running"
                                                     << flog::field("pid", *wait.pid);
        gate->noWait();
        return;
    }
    gate->waitFor(std::move(*opened), timings.waitLimit);
    FLOG_OBJECT_DEBUG(flog::global_logger, this) << "waiting for process to end"
                                                 << flog::field("pid", *wait.pid);
}

void UpdateApp::processEnded()
{
    FLOG_OBJECT_DEBUG(flog::global_logger, this) << "process ended"
                                                 << flog::field("pid", *request.waitFor->pid);
}

void UpdateApp::processWaitTimedOut()
{
    FLOG_OBJECT_WARNING(flog::global_logger, this)
                                      << "process still running after timeout, launching setup"
                                      << flog::field("pid", *request.waitFor->pid);
}

void UpdateApp::setStatus(Status newStatus)
{
    if (newStatus == status) {
        return;
    }
    status = newStatus;
    if (status != Status::Started && setup) {
        // The setup has ended, or never ran.
        setup->ended();
    }
    emit statusChanged(status);
}

void UpdateApp::warnSetupStillRunning(int minutes)
{
    // An installer that ignores its silent switch waits for a user who never
    // sees it; killing it would leave a broken installation, so it is only told.
    FLOG_OBJECT_WARNING(flog::global_logger, this) << "setup process still running"
                                                   << flog::field("minutes", minutes);
}

void UpdateApp::statusUpdate(UpdateApp::Status newStatus)
{
    FLOG_OBJECT_DEBUG(flog::global_logger, this) << "updater status"
                                                 << flog::field("status", newStatus);

    switch (newStatus) {
    case Status::Failed:
        FLOG_OBJECT_ERROR(flog::global_logger, this) << "failed to apply update"
                                                     << flog::field("setupProgram", utils::redactValue(request.setup));
        if (request.relaunchUnchanged && !(setup && setup->ran())) {
            relaunchCorventa(true);
        } else {
            endRecord(utils::UpdateRelaunch::none);
            QCoreApplication::quit();
        }
        break;
    case Status::UpdateFinished:
        FLOG_OBJECT_INFO(flog::global_logger, this) << "update finished successfully"
                                                    << flog::field("setupProgram", utils::redactValue(request.setup));
        relaunchCorventa(false);
        break;
    case Status::Starting:
    case Status::Started:
        break;
    }
}

void UpdateApp::launchSetup()
{
    if (!request.unknown.options.isEmpty()) {
        fail(utils::UpdateReason::unknownOption, utils::redactArguments(request.unknown.options).join(u' '));
        return;
    }
    if (request.setup.isEmpty()) {
        fail(utils::UpdateReason::noSetup, noSetupDetail());
        return;
    }
    setStatus(Status::Started);

    if (!request.installer.has_value()) {
        FLOG_OBJECT_ERROR(flog::global_logger, this)
            << "unknown installer kind"
            << flog::field("installer", utils::redactValue(request.installerName));
        fail(utils::UpdateReason::unknownInstaller, request.installerName);
        return;
    }

    if (request.setupNotUtf8) {
        // As text the path names another file, which must not run.
        FLOG_OBJECT_ERROR(flog::global_logger, this) << "setup path is not UTF-8"
                                                     << flog::field("setup", utils::redactValue(request.setup));
        fail(utils::UpdateReason::setupNotStarted, QStringLiteral("setup path is not UTF-8"));
        return;
    }

    // A path, never a name to look up: a relative one lies in the updater's
    // own folder, the working directory, with and without a digest.
    const QString program = QDir::current().absoluteFilePath(request.setup);
    auto [logPath, logsFolder] = setupLogPath(*request.installer);
    // Long paths start by their short form where the system needs it.
    setup = std::make_unique<updater::SetupStart>(
        updater::setupCommand(*request.installer,
                              QString::fromStdString(platform::startable_path(program.toStdString())), logPath,
                              request.setupArguments, QString::fromStdString(platform::windows_installer_path()),
                              platform::running_program_holds_its_folder ? updater::CommandLineForm::windows
                                                                         : updater::CommandLineForm::argumentVector),
        std::move(logsFolder), timings.warningMinute);
    connect(setup.get(), &updater::SetupStart::finished, this, &UpdateApp::setupFinished);
    connect(setup.get(), &updater::SetupStart::stillRunning, this, &UpdateApp::warnSetupStillRunning);
    // Told in the record at once: a setup that outlives a killed updater
    // holds the next update back, and the record stays running meanwhile.
    connect(setup.get(), &updater::SetupStart::launched, this, [this](qint64 pid) {
        const platform::result<platform::process_identity> identity =
            platform::identify_process(static_cast<std::uint32_t>(pid));
        record.setupPid = identity ? pid : 0;
        record.setupStartMark = identity ? QString::fromStdString(identity->start) : QString();
        writeRecord();
    });

    // Checked before anything is logged as launching: a refused setup never starts.
    std::optional<updater::DigestCheck> checked;
    if (request.sha256) {
        checked = setup->check(program, *request.sha256, dataFolder);
        if (checked->outcome == updater::DigestCheck::Outcome::mismatch) {
            if (checked->digest.isEmpty()) {
                // Unreadable, too large or changed while read: nothing to compare.
                FLOG_OBJECT_ERROR(flog::global_logger, this)
                    << "setup program digest mismatch"
                    << flog::field("expected", utils::redactValue(*request.sha256))
                    << flog::field("found", QString())
                    << flog::field("reason", checked->reason);
            } else {
                FLOG_OBJECT_ERROR(flog::global_logger, this)
                    << "setup program digest mismatch"
                    << flog::field("expected", utils::redactValue(*request.sha256))
                    << flog::field("found", checked->digest);
            }
            fail(utils::UpdateReason::digestMismatch,
                 checked->digest.isEmpty() ? checked->reason : QStringLiteral("found ") + checked->digest);
            return;
        }
        if (checked->outcome == updater::DigestCheck::Outcome::verified) {
            FLOG_OBJECT_DEBUG(flog::global_logger, this) << "setup program digest verified"
                                                         << flog::field("sha256", checked->digest);
        }
    }
    if (!publisherAccepted(program)) {
        return;
    }

    FLOG_OBJECT_DEBUG(flog::global_logger, this)
        << "launching setup process"
        << flog::field("setup", utils::redactValue(program))
        << flog::field("params", utils::redactArguments(setup->command().arguments));

    if (checked && checked->outcome == updater::DigestCheck::Outcome::unstartable) {
        // The start fails as it would without the digest: the file is neither
        // read nor copied.
        FLOG_OBJECT_ERROR(flog::global_logger, this) << "setup process failed"
                                                     << flog::field("error", QProcess::FailedToStart)
                                                     << flog::field("reason", checked->reason);
        fail(utils::UpdateReason::setupNotStarted, checked->reason);
        return;
    }

    if (setup->holdsFile()) {
        emit setupVerified();
    }
    lookAtInstallation();
    startSetup();
}

void UpdateApp::startSetup()
{
    // A new process object for each start, as a retry starts the setup again.
    process = std::make_unique<QProcess>();
    connect(process.get(), &QProcess::finished, this, &UpdateApp::setupFinished);
    connect(process.get(), &QProcess::errorOccurred, this, &UpdateApp::processErrorOccurred);
    connect(process.get(), &QProcess::started, this, [this] { ++record.setupAttempts; });
    setup->start(*process);
}

bool UpdateApp::retrySetup(int exitCode)
{
    if (timings.retryDelay <= std::chrono::milliseconds::zero()) {
        return false;
    }
    // The waits so far, doubling from the first: retryDelay * (2^(n-1) - 1) after n starts.
    const int retries = record.setupAttempts - 1;
    if (retries < 0 || retries >= 30) {
        return false;
    }
    const auto waited = timings.retryDelay * ((std::int64_t{1} << retries) - 1);
    if (waited >= timings.retrySpan) {
        return false;
    }
    const auto delay = timings.retryDelay * (std::int64_t{1} << retries);
    FLOG_OBJECT_INFO(flog::global_logger, this) << "setup retried"
                                                << flog::field("exitCode", exitCode)
                                                << flog::field("attempt", record.setupAttempts + 1)
                                                << flog::field("delay", static_cast<qint64>(delay.count()));
    writeRecord();
    QTimer::singleShot(delay, Qt::CoarseTimer, this, &UpdateApp::startSetup);
    return true;
}

void UpdateApp::fail(utils::UpdateReason reason, const QString &detail)
{
    // A crash is reported twice; the record keeps the first word on it.
    if (record.reason == utils::UpdateReason::none) {
        record.reason = reason;
        record.detail = utils::redactValue(detail);
    }
    setStatus(Status::Failed);
}

bool UpdateApp::publisherAccepted(const QString &program)
{
    const updater::PublisherRule rule = updater::publisherRule(request.publisher);
    if (!rule.checks()) {
        // A developer's build: Linux programs carry no signatures to compare.
        if (platform::checks_signatures) {
            FLOG_OBJECT_WARNING(flog::global_logger, this) << "setup publisher not checked"
                                                           << flog::field("reason", rule.ownReason);
        }
        return true;
    }
    const updater::PublisherCheck checked = setup->checkPublisher(program, rule);
    switch (checked.outcome) {
    case updater::PublisherCheck::Outcome::verified:
        FLOG_OBJECT_DEBUG(flog::global_logger, this) << "setup publisher verified"
                                                     << flog::field("publisher", utils::redactValue(checked.publisher));
        return true;
    case updater::PublisherCheck::Outcome::notSigned:
        FLOG_OBJECT_ERROR(flog::global_logger, this) << "setup not signed"
                                                     << flog::field("reason", checked.reason);
        fail(utils::UpdateReason::setupUnsigned, checked.reason);
        return false;
    case updater::PublisherCheck::Outcome::mismatch:
        FLOG_OBJECT_ERROR(flog::global_logger, this) << "setup publisher mismatch"
                                                     << flog::field("expected", utils::redactValue(checked.expected))
                                                     << flog::field("found", utils::redactValue(checked.found));
        fail(utils::UpdateReason::publisherMismatch,
             QStringLiteral("expected %1, found %2").arg(checked.expected, checked.found));
        return false;
    }
    return false;
}

std::pair<QString, platform::folder_handle> UpdateApp::setupLogPath(updater::InstallerKind kind)
{
    // Held to the end of the run: on Windows nobody can rename it or put a
    // link in its place meanwhile.
    platform::folder_handle folder = utils::openLogsFolder().value_or(platform::folder_handle());
    const QString path = utils::logFilePath(QStringLiteral("setup"));
    const bool takesLog = kind == updater::InstallerKind::inno
                          || updater::isInstallerPackage(
                              request.setup, QString::fromStdString(platform::windows_installer_path()));
    if (!takesLog) {
        return {path, std::move(folder)};
    }
    if (folder.is_open()) {
        const SetupLog log = createSetupLog(folder, path);
        if (log.nameTaken) {
            FLOG_OBJECT_WARNING(flog::global_logger, this) << "setup log name taken"
                                                           << flog::field("file", utils::redactValue(path));
        }
        if (log.path.isEmpty()) {
            FLOG_OBJECT_WARNING(flog::global_logger, this) << "cannot create setup log"
                                                           << flog::field("error", log.error);
        }
        return {log.path, std::move(folder)};
    }
    // The logs folder was refused: the setup's log never goes through a link there.
    if (!workplace.setupLogFallback.isEmpty()) {
        const QString fallback = QDir(workplace.setupLogFallback).filePath(QFileInfo(path).fileName());
        FLOG_OBJECT_WARNING(flog::global_logger, this) << "setup log in copy folder"
                                                       << flog::field("file", utils::redactValue(fallback));
        return {fallback, std::move(folder)};
    }
    FLOG_OBJECT_WARNING(flog::global_logger, this) << "setup runs without log";
    return {QString(), std::move(folder)};
}

void UpdateApp::setupFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitStatus == QProcess::CrashExit) {
        setup->ended();
        const std::string reason = platform::crash_reason(exitCode);
        FLOG_OBJECT_ERROR(flog::global_logger, this) << "setup process crashed" << flog::field("reason", reason);
        fail(utils::UpdateReason::setupCrashed, QString::fromStdString(reason));
        return;
    }
    const updater::SetupResult result = updater::setupResult(setup->command(), exitCode);
    // Windows Installer's codes are read only where there is one.
    const updater::ExitCodeReading reading =
        exitCode == 0 ? updater::ExitCodeReading{}
                      : updater::readExitCode(*request.installer, setup->command().package, exitCode,
                                              !platform::windows_installer_path().empty());
    // Windows Installer runs one installation at a time: this one may run
    // once the other has ended. The held setup stays held for that start.
    if (result == updater::SetupResult::failed && reading.meaning == updater::ExitMeaning::anotherInstallRunning
        && retrySetup(exitCode)) {
        return;
    }
    setup->ended();
    record.setupExitCode = exitCode;
    record.restartRequired = result == updater::SetupResult::restartRequired;
    if (exitCode != 0) {
        record.setupExitMeaning = updater::exitMeaningText(reading.meaning);
    }
    if (result == updater::SetupResult::failed) {
        FLOG_OBJECT_ERROR(flog::global_logger, this) << "setup process did not finish correctly"
                                                     << flog::field("exitCode", exitCode)
                                                     << flog::field("meaning", record.setupExitMeaning);
        fail(utils::UpdateReason::setupFailed, reading.description);
    } else {
        if (result == updater::SetupResult::restartRequired) {
            FLOG_OBJECT_INFO(flog::global_logger, this) << "restart required to complete setup"
                                                        << flog::field("exitCode", exitCode);
        }
        FLOG_OBJECT_DEBUG(flog::global_logger, this) << "setup finished correctly";
        applicationCheck().takeAfter();
        // Only told: the exit code decides. A setup that asks for a restart
        // may replace the files in use only then.
        if (result == updater::SetupResult::succeeded && applicationCheck().changed() == false) {
            FLOG_OBJECT_WARNING(flog::global_logger, this)
                << "setup changed nothing" << flog::field("program", utils::redactValue(applicationCheck().program()));
        }
        setStatus(Status::UpdateFinished);
    }
}

void UpdateApp::processErrorOccurred(QProcess::ProcessError error)
{
    if (error == QProcess::FailedToStart && setup->needsElevation()) {
        launchElevatedSetup();
        return;
    }
    // No finished signal follows a failed start.
    setup->ended();
    FLOG_OBJECT_ERROR(flog::global_logger, this) << "setup process failed"
                                                 << flog::field("error", error)
                                                 << flog::field("reason", process->errorString());
    if (error == QProcess::Crashed) {
        // Its end follows, with the same code.
        fail(utils::UpdateReason::setupCrashed, QString::fromStdString(platform::crash_reason(process->exitCode())));
    } else if (error == QProcess::FailedToStart) {
        fail(utils::UpdateReason::setupNotStarted, process->errorString());
    } else {
        fail(utils::UpdateReason::setupFailed, process->errorString());
    }
}

void UpdateApp::launchElevatedSetup()
{
    FLOG_OBJECT_INFO(flog::global_logger, this) << "requesting elevation for setup"
                                                << flog::field("setup", utils::redactValue(setup->command().program));
    const platform::result<void> started = setup->startElevated();
    if (started) {
        ++record.setupAttempts;
        return;
    }
    if (started.error() == platform::cancelled_error) {
        FLOG_OBJECT_ERROR(flog::global_logger, this) << "elevation declined";
        fail(utils::UpdateReason::elevationDeclined,
             QString::fromStdString(platform::system_error_text(started.error())));
    } else {
        FLOG_OBJECT_ERROR(flog::global_logger, this) << "setup process failed"
                                                     << flog::field("error", QProcess::FailedToStart)
                                                     << flog::field("reason", startFailureText(started.error()));
        fail(utils::UpdateReason::setupNotStarted, startFailureText(started.error()));
    }
}

void UpdateApp::relaunchCorventa(bool unchanged)
{
    if (gate && gate->processRunning()) {
        // It outlived the wait: a second instance would run beside it.
        FLOG_OBJECT_WARNING(flog::global_logger, this) << "application still running, not relaunched"
                                                       << flog::field("pid", *request.waitFor->pid);
        endRecord(utils::UpdateRelaunch::none);
    } else if (request.relaunch.isEmpty()) {
        FLOG_OBJECT_DEBUG(flog::global_logger, this) << "no relaunch arguments given, will simply quit";
        endRecord(utils::UpdateRelaunch::none);
    } else {
        // The program element is filtered with its arguments: it may carry a
        // secret too, or be the key whose value the first argument is.
        QStringList loggedArguments = utils::redactArguments(request.relaunch);
        const QString processName = loggedArguments.takeFirst();
        // An object rather than the static start: only it tells why a start failed.
        QProcess relaunch;
        relaunch.setProgram(request.relaunch.first());
        relaunch.setArguments(request.relaunch.sliced(1));
        // What the application is told about the update, whichever start it takes.
        const std::array told{
            std::pair{utils::updateOutcomeVariable, unchanged ? QStringLiteral("unchanged") : QStringLiteral("succeeded")},
            std::pair{utils::updateLaunchIdVariable, record.launchId},
            std::pair{utils::updateReasonVariable, utils::updateReasonText(record.reason)}};
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : told) {
            environment.insert(QString::fromLatin1(name), value);
        }
        relaunch.setProcessEnvironment(environment);
        updater::inheritStandardHandlesOnly(relaunch);
        const QString &folder = workplace.relaunchFolder;
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            relaunch.setWorkingDirectory(folder);
        } else if (!folder.isEmpty()) {
            // Gone with the update: the application's own folder rather than
            // the copy's, which a later run removes.
            const QFileInfo program(relaunch.program());
            FLOG_OBJECT_WARNING(flog::global_logger, this) << "relaunch folder missing"
                                                           << flog::field("folder", utils::redactValue(folder));
            if (program.isAbsolute() && program.dir().exists()) {
                relaunch.setWorkingDirectory(QDir::toNativeSeparators(program.absolutePath()));
            }
        }

        // Before the start: the application may read the record at once.
        endRecord(unchanged ? utils::UpdateRelaunch::unchanged : utils::UpdateRelaunch::updated);
        // The framework passes text only: bytes that are no UTF-8 are started
        // as they came, by the system's own start.
        QString rawFailure;
        if (!request.relaunchBytes.empty()) {
            const std::vector<std::string> &bytes = request.relaunchBytes;
            std::vector<std::string> variables;
            for (const auto &[name, value] : told) {
                variables.push_back(std::string(name) + '=' + value.toStdString());
            }
            const platform::result<void> started = platform::start_detached(
                bytes.front(), {bytes.begin() + 1, bytes.end()}, relaunch.workingDirectory().toStdString(), variables);
            rawFailure = started ? QString() : startFailureText(started.error());
        }
        if (request.relaunchBytes.empty() ? relaunch.startDetached() : rawFailure.isEmpty()) {
            FLOG_OBJECT_INFO(flog::global_logger, this)
                                           << (unchanged ? "relaunched corventa unchanged"
                                                         : "relaunched corventa successfully")
                                           << flog::field("processName", processName)
                                           << flog::field("args", loggedArguments);
        } else {
            FLOG_OBJECT_ERROR(flog::global_logger, this) << "failed to relaunch corventa"
                                                         << flog::field("processName", processName)
                                                         << flog::field("args", loggedArguments)
                                                         << flog::field("reason", rawFailure.isEmpty()
                                                                                      ? startFailureReason(relaunch)
                                                                                      : rawFailure);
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
    const std::string json = utils::updateRecordJson(record).toStdString();
    platform::result<void> written = platform::replace_file(dataFolder, utils::updateRecordFileName, json);
    if (!written && platform::overwrite_file(dataFolder, utils::updateRecordFileName, json)) {
        // A full disk has no room for a new file, but the old one's room is there.
        written = {};
    }
    recordPending = !written;
    if (!written) {
        FLOG_OBJECT_WARNING(flog::global_logger, this) << "cannot write the update record"
                                                       << flog::field("error", written.error());
    }
}

void UpdateApp::endRecord(utils::UpdateRelaunch relaunch)
{
    const bool ran = setup && setup->ran();
    if (status == Status::UpdateFinished) {
        record.outcome = utils::UpdateOutcome::succeeded;
    } else {
        record.outcome = ran ? utils::UpdateOutcome::failed : utils::UpdateOutcome::notStarted;
    }
    if (ran) {
        record.setupLog = QFileInfo(setup->command().logPath).fileName();
    }
    record.relaunch = relaunch;
    record.ended = QDateTime::currentDateTimeUtc();
    updater::ProgramCheck &program = applicationCheck();
    program.takeAfter();
    record.applicationChanged = program.changed();
    record.applicationVersionBefore = program.versionBefore();
    record.applicationVersionAfter = program.versionAfter();
    writeRecord();
}

void UpdateApp::lookAtInstallation()
{
    updater::ProgramCheck &program = applicationCheck();
    program.takeBefore();
    // Where the application lies; an update-only run's is the started updater's.
    const QString updaterFolder =
        workplace.relaunchFolder.isEmpty() ? QCoreApplication::applicationDirPath() : workplace.relaunchFolder;
    record.inUse = updater::processesIn(updater::applicationFolder(program.program(), updaterFolder),
                                        QCoreApplication::applicationPid(), QCoreApplication::applicationFilePath());
    if (!record.inUse.isEmpty()) {
        // The setup still starts: installers deal with it in their own way.
        FLOG_OBJECT_WARNING(flog::global_logger, this)
            << "installation in use"
            << flog::field("processes", utils::redactArguments(updater::processNames(record.inUse)));
    }
}

updater::ProgramCheck &UpdateApp::applicationCheck()
{
    // Found when first needed: the start's first entry waits for no search
    // of the program on PATH.
    if (!application) {
        application.emplace(updater::applicationProgram(
            request.relaunch, workplace.relaunchFolder.isEmpty() ? QDir::currentPath() : workplace.relaunchFolder));
    }
    return *application;
}
