#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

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

signals:
    void statusChanged(UpdateApp::Status status);

private slots:
    void launchSetup();
    void statusUpdate(UpdateApp::Status status);
    void setupFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void processErrorOccurred(QProcess::ProcessError error);

private:
    void setStatus(Status newStatus);
    void relaunchCorventa();

    Status status = Status::Starting;
    QString setupProgram;
    QStringList relaunchArguments;
    std::unique_ptr<QProcess> process;
};
