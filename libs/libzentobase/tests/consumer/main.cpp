/*
 * Small program that uses the library as an application would, in one of two modes. Given exactly
 * "report" and a path, it writes one line there about how the update ended and exits with 1 if the
 * file cannot be written. With other arguments it logs its version and those arguments.
 */
#include <flog/flog.h>
#include <utils/build_identity.h>
#include <utils/update_record.h>

#include <QCoreApplication>
#include <QSaveFile>
#include <QStringList>

#include <memory>
#include <optional>

namespace {

// What an application started again by the updater learns: from its
// environment whether the update succeeded, from the record how it ended.
// One line into the file at path.
int reportUpdate(const QString &path)
{
    const std::optional<utils::RelaunchAfterUpdate> relaunch = utils::relaunchAfterUpdate();
    const std::optional<utils::UpdateRecord> record = utils::lastUpdateRecord();
    // The + binds tighter than the ?:, so the launchId is added only when there is a relaunch, as
    // in "updated launchId=...".
    QString text = !relaunch ? QStringLiteral("not started by the updater")
                             : (relaunch->updated ? QStringLiteral("updated") : QStringLiteral("unchanged"))
                                   + QStringLiteral(" launchId=") + relaunch->launchId;
    if (record) {
        text += QStringLiteral(" outcome=") + utils::updateOutcomeText(record->outcome);
        if (record->relaunch) {
            text += QStringLiteral(" relaunch=") + utils::updateRelaunchText(*record->relaunch);
        }
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a reader waiting for
    // path never finds half a line.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return 1;
    }
    file.write(text.toUtf8() + '\n');
    return file.commit() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() == 2 && arguments.first() == QStringLiteral("report")) {
        return reportUpdate(arguments.at(1));
    }
    flog::global_logger.add_hook(std::make_unique<flog::stdout_hook>());
    FLOG_INFO(flog::global_logger) << "consumer started" << flog::field("version", utils::version())
                                   << flog::field("args", arguments);
    return 0;
}
