#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class ProcessWatch;
class SetupFile;

// The updater's application object: runs the setup program two seconds after its
// start, follows its outcome through a small status machine and starts the main
// application again after a successful setup. Every path ends the event loop.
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

    // argc and argv go to the framework unchanged. Throws flog::exception when
    // setupProgram is empty.
    UpdateApp(int &argc, char **argv, const QString &setupProgram, const QStringList &relaunchArguments);
    ~UpdateApp() override;

    // Holds the setup back until the process with this id (decimal text) has
    // ended, for at most a minute; it still starts no earlier than usual. An
    // id that is no number or names no process is logged, and the update goes
    // on as without it. Call before the event loop runs.
    void waitForProcess(const QString &pid);

    // The setup program then runs only when its SHA-256 digest is this one (64
    // hex digits, either case), and from the very file that was checked.
    void setExpectedSetupDigest(const QString &sha256);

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
    void relaunchCorventa();
    void startDelayOver();
    void processEnded();
    void processWaitTimedOut();
    void launchWhenReady();

    Status status = Status::Starting;
    QString setupProgram;
    QStringList relaunchArguments;
    std::optional<QString> expectedSetupDigest;
    // Held until the setup started from it has ended; outlives the process object.
    std::unique_ptr<SetupFile> setupFile;
    std::unique_ptr<QProcess> process;
    // The setup starts once both hold.
    bool startDelayElapsed = false;
    bool waitingForProcess = false;
    std::unique_ptr<ProcessWatch> processWatch;
    std::uint32_t watchedPid = 0;
};
