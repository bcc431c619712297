// How the application hands an update over to the updater, then quits.
// Usage: start_updater <updater> <setup program>

#include <utils/launch_id.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

// Starts the updater for a downloaded setup program. On true the application
// quits at once; on false nothing was started and it keeps running.
bool startUpdater(const QString &updater, const QString &setup)
{
    // The updater works in its own folder: every path it gets is absolute.
    const QString setupPath = QFileInfo(setup).absoluteFilePath();

    // The updater runs the setup only if it still has this digest.
    QFile file(setupPath);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !sha256.addData(&file)) {
        return false;
    }

    const QStringList arguments{
        QStringLiteral("--setup=") + setupPath,
        QStringLiteral("--sha256=") + QString::fromLatin1(sha256.result().toHex()),
        // The application's own launch id: its log files and the updater's share it.
        QStringLiteral("--launchid=") + QString::fromStdString(utils::launchId),
        // The setup starts once this process has ended.
        QStringLiteral("--waitpid=") + QString::number(QCoreApplication::applicationPid()),
        // After "--": the command that starts the application again.
        QStringLiteral("--"),
        QCoreApplication::applicationFilePath(),
        QStringLiteral("--updated"),
    };
    // Detached, so that the updater outlives the application: a QProcess
    // object started with start() would kill it when the application exits.
    return QProcess::startDetached(QFileInfo(updater).absoluteFilePath(), arguments);
}

int main(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.contains(QStringLiteral("--updated"))) {
        return 0; // started again by the updater after a successful setup
    }
    if (arguments.size() != 3 || !startUpdater(arguments.at(1), arguments.at(2))) {
        return 1;
    }
    return 0; // quit right away: the updater is waiting for this process to end
}
