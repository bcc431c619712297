// How the application hands an update over to the updater, then quits.
// Usage: start_updater <updater> <setup program> <expected SHA-256 of the setup>

#include <utils/launch_id.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

// Starts the updater for a downloaded setup program. expectedSha256 is the
// digest that the update's metadata names for the setup (metadata fetched over
// TLS, ideally signed), never one computed from the download itself. On true
// the application quits at once; on false nothing was started and it keeps
// running.
bool startUpdater(const QString &updater, const QString &setup, const QString &expectedSha256)
{
    // The updater works in its own folder: every path it gets is absolute.
    const QString setupPath = QFileInfo(setup).absoluteFilePath();

    // A download that was cut short or changed is refused here already, while
    // the application can still tell the user.
    QFile file(setupPath);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !sha256.addData(&file)
        || QString::fromLatin1(sha256.result().toHex()).compare(expectedSha256, Qt::CaseInsensitive) != 0) {
        return false;
    }

    const QStringList arguments{
        QStringLiteral("--setup=") + setupPath,
        // The updater checks the file again right before it starts it.
        QStringLiteral("--sha256=") + expectedSha256,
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
    if (arguments.size() != 4 || !startUpdater(arguments.at(1), arguments.at(2), arguments.at(3))) {
        return 1;
    }
    return 0; // quit right away: the updater is waiting for this process to end
}
