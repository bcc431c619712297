#include "update_app.h"

#include "command_line.h"
#include "process_watch.h"
#include "setup_file.h"

#include "flog/call_site.h"
#include "flog/exception.h"
#include "flog/output_hook.h"
#include "flog/qt.h"
#include "platform/platform.h"
#include "utils/build_identity.h"
#include "utils/log_files.h"
#include "utils/redaction.h"

#include <QTimer>

#include <chrono>

namespace {
// Bounds the wait for a process that does not end: the update goes on then.
constexpr std::chrono::minutes processWaitLimit{1};
} // namespace

UpdateApp::UpdateApp(int &argc, char **argv, const QString &setup, const QStringList &relaunch)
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
                                   << flog::field("setup", utils::anonymizeUserPath(setupProgram));

    if (setupProgram.isEmpty()) {
        throw FLOG_OBJECT_EXCEPTION(this, "no setup program filename was given");
    }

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
}

void UpdateApp::setExpectedSetupDigest(const QString &sha256)
{
    expectedSetupDigest = sha256;
}

void UpdateApp::waitForProcess(const QString &pid)
{
    const std::optional<std::uint32_t> id = updater::processId(pid);
    if (!id.has_value()) {
        FLOG_WARNING(flog::global_logger) << flog::object_tag(this) << "invalid pid" << flog::field("pid", pid);
        return;
    }
    const platform::opened_process opened = platform::open_process(*id);
    switch (opened.outcome) {
    case platform::opened_process::result::not_running:
        FLOG_DEBUG(flog::global_logger) << flog::object_tag(this) << "process not running" << flog::field("pid", *id);
        return;
    case platform::opened_process::result::failed:
        FLOG_WARNING(flog::global_logger) << flog::object_tag(this) << "cannot wait for process"
                                          << flog::field("pid", *id) << flog::field("error", opened.error);
        return;
    case platform::opened_process::result::opened:
        break;
    }
    watchedPid = *id;
    waitingForProcess = true;
    processWatch = std::make_unique<ProcessWatch>(opened.handle, processWaitLimit);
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
    emit statusChanged(status);
}

void UpdateApp::statusUpdate(UpdateApp::Status newStatus)
{
    FLOG_DEBUG(flog::global_logger) << flog::object_tag(this) << "updater status"
                                    << flog::field("status", newStatus);

    switch (newStatus) {
    case Status::Failed:
        FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "failed to apply update"
                                        << flog::field("setupProgram", utils::anonymizeUserPath(setupProgram));
        QCoreApplication::quit();
        break;
    case Status::UpdateFinished:
        FLOG_INFO(flog::global_logger) << flog::object_tag(this) << "update finished successfully"
                                       << flog::field("setupProgram", utils::anonymizeUserPath(setupProgram));
        relaunchCorventa();
        break;
    case Status::Starting:
    case Status::Started:
        break;
    }
}

void UpdateApp::launchSetup()
{
    setStatus(Status::Started);

    const QString setupLogPath = utils::logFilePath(QStringLiteral("setup"));
    process = std::make_unique<QProcess>();
    const QStringList setupArguments{QStringLiteral("/SILENT"), QStringLiteral("/LOG=%1").arg(setupLogPath)};

    connect(process.get(), &QProcess::finished, this, &UpdateApp::setupFinished);
    connect(process.get(), &QProcess::errorOccurred, this, &UpdateApp::processErrorOccurred);

    FLOG_DEBUG(flog::global_logger) << flog::object_tag(this) << "launching setup process"
                                    << flog::field("setup", utils::anonymizeUserPath(setupProgram))
                                    << flog::field("params", utils::anonymizeUserPaths(setupArguments));

    // Nothing reads the setup's output: it goes to the null device, or else
    // the process object would keep every byte of it in memory until the end.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    if (!expectedSetupDigest.has_value()) {
        process->start(setupProgram, setupArguments, QIODevice::ReadOnly);
        return;
    }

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
    emit setupVerified();
    setupFile->start(*process, setupArguments);
}

void UpdateApp::setupFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    setupFile.reset();
    if (exitStatus == QProcess::CrashExit) {
        FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "setup process crashed"
                                        << flog::field("reason", platform::crash_reason(exitCode));
        setStatus(Status::Failed);
    } else if (exitCode != 0) {
        FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "setup process did not finish correctly"
                                        << flog::field("exitCode", exitCode);
        setStatus(Status::Failed);
    } else {
        FLOG_DEBUG(flog::global_logger) << flog::object_tag(this) << "setup finished correctly";
        setStatus(Status::UpdateFinished);
    }
}

void UpdateApp::processErrorOccurred(QProcess::ProcessError error)
{
    // No finished signal follows a failed start.
    setupFile.reset();
    FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "setup process failed"
                                    << flog::field("error", error)
                                    << flog::field("reason", process->errorString());
    setStatus(Status::Failed);
}

void UpdateApp::relaunchCorventa()
{
    if (relaunchArguments.isEmpty()) {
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

        if (relaunch.startDetached()) {
            FLOG_INFO(flog::global_logger) << flog::object_tag(this) << "relaunched corventa successfully"
                                           << flog::field("processName", processName)
                                           << flog::field("args", loggedArguments);
        } else {
            FLOG_ERROR(flog::global_logger) << flog::object_tag(this) << "failed to relaunch corventa"
                                            << flog::field("processName", processName)
                                            << flog::field("args", loggedArguments)
                                            << flog::field("reason", relaunch.errorString());
        }
    }
    QCoreApplication::quit();
}
