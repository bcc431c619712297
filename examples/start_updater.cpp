// How the application hands an update over to the updater, then quits, and
// what it tells the user once the updater has started it again.
// Usage: start_updater <updater> <setup program> <expected SHA-256 of the setup>

#include <utils/launch_id.h>
#include <utils/log_files.h>
#include <utils/update_record.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

// Starts the updater for a downloaded setup program. expectedSha256 is the
// digest that the update's metadata names for the setup (metadata fetched over
// TLS, ideally signed), never one computed from the download itself. On true
// the application quits at once; on false nothing was started and it keeps
// running.
bool startUpdater(const QString &updater, const QString &setup, const QString &expectedSha256)
{
    // An update runs already (this instance was started meanwhile): a second
    // updater would refuse, and the application that quit for it would not
    // come back. The running one starts the application again when it is done.
    if (const std::optional<utils::UpdateRecord> last = utils::lastUpdateRecord();
        last && last->outcome == utils::UpdateOutcome::running) {
        return false;
    }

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
        // Back again also when the update failed before its setup ran.
        QStringLiteral("--relaunch-unchanged"),
        // After "--": the command that starts the application again.
        QStringLiteral("--"),
        QCoreApplication::applicationFilePath(),
    };
    // Detached, so that the updater outlives the application: a QProcess
    // object started with start() would kill it when the application exits.
    return QProcess::startDetached(QFileInfo(updater).absoluteFilePath(), arguments);
}

// What the user is told when the updater has started the application again.
QString updateMessage(const utils::RelaunchAfterUpdate &relaunch)
{
    if (relaunch.updated) {
        // This process is the program that the setup left: its own version
        // is the one installed now (not utils::version(), the library's).
        return QStringLiteral("updated to %1").arg(QCoreApplication::applicationVersion());
    }
    // The record of the same update names the updater's log, which tells more.
    const std::optional<utils::UpdateRecord> record = utils::lastUpdateRecord();
    const QString log = record && record->launchId == relaunch.launchId && !record->updaterLog.isEmpty()
                            ? QDir(utils::dataDirectory()).filePath(QStringLiteral("logs/") + record->updaterLog)
                            : QStringLiteral("the updater's log");
    // The reason tells a damaged download (digest-mismatch: fetch it again)
    // from a command line of the application's (unknown-option, no-setup).
    return QStringLiteral("the update failed (%1), the installed version is unchanged; details in %2")
        .arg(utils::updateReasonText(relaunch.reason), log);
}

int main(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);
    // The application's own version, as its build names it.
    QCoreApplication::setApplicationVersion(QStringLiteral(START_UPDATER_VERSION));
    if (const std::optional<utils::RelaunchAfterUpdate> relaunch = utils::relaunchAfterUpdate()) {
        std::puts(updateMessage(*relaunch).toUtf8().constData());
        return 0;
    }
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4 || !startUpdater(arguments.at(1), arguments.at(2), arguments.at(3))) {
        return 1;
    }
    return 0; // quit right away: the updater is waiting for this process to end
}
