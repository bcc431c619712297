#pragma once

#include "command_line.h"
#include "installation.h"
#include "setup_start.h"
#include "start_gate.h"

#include "platform/files.h"
#include "platform/update_lock.h"
#include "utils/update_record.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace updater {

// How long a run waits, as one value: tests shorten it.
struct Timings {
    // Gives the application that started the updater time to exit before its
    // files are replaced.
    std::chrono::milliseconds startDelay = std::chrono::seconds(2);
    // The longest wait for the process of "--waitpid".
    std::chrono::milliseconds waitLimit = std::chrono::minutes(1);
    // The minute that the warning about a setup still running counts.
    std::chrono::milliseconds warningMinute = std::chrono::minutes(1);
    // Windows: the wait before a setup that met another installation (1618)
    // starts again; each further wait is twice the one before.
    std::chrono::milliseconds retryDelay = std::chrono::seconds(5);
    // It starts again while the waits so far have been shorter than this.
    std::chrono::milliseconds retrySpan = std::chrono::minutes(5);
};

// Where a run works, as its start found it.
struct Workplace {
    // The folder of the updater that was started, where the application
    // starts rather than in this process's working directory (a copy's).
    QString relaunchFolder{};
    // Where the setup's log goes when the logs folder was refused (the run's
    // private copy folder); without it the setup then gets no log switch.
    QString setupLogFallback{};
};

} // namespace updater

// The updater's application object: runs the setup program once the start
// gate opens, follows its outcome through a small status machine and starts
// the main application again after a successful setup. Every path ends the
// event loop.
class UpdateApp : public QCoreApplication {
    Q_OBJECT

public:
    enum class Status : qint32 {
        Starting = 0,
        Failed = 1,
        Started = 2,
        UpdateFinished = 3,
    };
    Q_ENUM(Status)

    // argc and argv go to the framework unchanged. The request's unknown
    // arguments are logged as warnings, those among them that look like an
    // option as errors, and these fail the update before anything starts.
    // Throws flog::exception when the request names no setup program.
    UpdateApp(int &argc, char **argv, updater::Request request, updater::Workplace workplace = {},
              updater::Timings timings = {});
    ~UpdateApp() override;

signals:
    void statusChanged(UpdateApp::Status status);
    // The setup program's digest matched; it starts right after this returns.
    void setupVerified();

private slots:
    void launchSetup();
    void statusUpdate(UpdateApp::Status status);
    void setupFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void processErrorOccurred(QProcess::ProcessError error);

private:
    void setStatus(Status newStatus);
    void relaunchCorventa(bool unchanged);
    void waitForProcess();
    void processEnded();
    void processWaitTimedOut();
    void launchElevatedSetup();
    // Starts the setup, the first time and again after a retry's wait.
    void startSetup();
    // Whether the setup starts again after exitCode, which says that another
    // installation runs: while the waits so far are within their span. Logs
    // it and arms the wait when it does.
    bool retrySetup(int exitCode);
    // Ends the update as failed; the first reason given is the record's.
    void fail(utils::UpdateReason reason, const QString &detail);
    void warnSetupStillRunning(int minutes);
    // Whether the setup's signer is the one required, with what was found
    // logged; when not, the update has failed with its reason.
    bool publisherAccepted(const QString &program);
    // The setup's log and its folder, held from its check to the end.
    std::pair<QString, platform::folder_handle> setupLogPath(updater::InstallerKind kind);
    // The record of this run in its present state, then at its end.
    void writeRecord();
    void endRecord(utils::UpdateRelaunch relaunch);
    // Just before the setup starts: the application's program, and what runs from its folder.
    void lookAtInstallation();
    updater::ProgramCheck &applicationCheck();

    Status status = Status::Starting;
    const updater::Request request;
    const updater::Workplace workplace;
    const updater::Timings timings;
    // Opens once the setup may start; none when this run starts nothing.
    std::unique_ptr<updater::StartGate> gate;
    std::unique_ptr<QProcess> process;
    std::unique_ptr<updater::SetupStart> setup;
    // One update of the user at a time: held from the start to the end.
    platform::update_lock updateLock;
    // The product's data folder, held with the lock: the run's record is written through it.
    platform::folder_handle dataFolder;
    utils::UpdateRecord record;
    // Its last write failed: it is written again at the next chance.
    bool recordPending = false;
    // The application's program before the setup and after it; made by applicationCheck.
    std::optional<updater::ProgramCheck> application;
};
