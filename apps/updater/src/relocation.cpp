#include "relocation.h"

#include "command_line.h"

#include "platform/program_start.h"
#include "utils/build_identity.h"
#include "utils/launch_id.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace updater {

namespace {

QString cleanFolder(const QString &folder)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(folder));
}

// Whether folder is parent or lies below it.
bool sameOrBelow(const QString &folder, const QString &parent)
{
    if (folder.compare(parent, Qt::CaseInsensitive) == 0) {
        return true;
    }
    // A root ("C:/", "/") already ends with its separator.
    const QString prefix = parent.endsWith(u'/') ? parent : parent + u'/';
    return folder.startsWith(prefix, Qt::CaseInsensitive);
}

} // namespace

QString copyFolderPrefix()
{
    return QStringLiteral("%1-updater-").arg(utils::productName());
}

bool runsFromCopy(const QString &updaterProgram, const QString &tempFolder)
{
    const QFileInfo folder(cleanFolder(QFileInfo(cleanFolder(updaterProgram)).path()));
    return cleanFolder(folder.path()).compare(cleanFolder(tempFolder), Qt::CaseInsensitive) == 0
           && folder.fileName().startsWith(copyFolderPrefix(), Qt::CaseInsensitive);
}

bool shouldRelocate(const QString &updaterProgram, const QString &setupProgram, const QString &application,
                    const QString &tempFolder)
{
    const QString updater = cleanFolder(updaterProgram);
    const QString app = cleanFolder(application);
    const QString setup = cleanFolder(setupProgram);
    for (const QString &path : {updater, app, setup}) {
        if (path.isEmpty() || QDir::isRelativePath(path)) {
            return false;
        }
    }
    if (runsFromCopy(updater, tempFolder)) {
        return false;
    }
    return sameOrBelow(QFileInfo(updater).path(), QFileInfo(app).path());
}

QStringList copyArguments(const QStringList &arguments, const QString &launchId)
{
    return QStringList{QStringLiteral("--launchid=") + launchId} + arguments;
}

Relocation relocate(const QString &updaterProgram, const QStringList &arguments, const QString &launchId,
                    const QString &tempFolder)
{
    QTemporaryDir folder(cleanFolder(tempFolder) + u'/' + copyFolderPrefix() + QStringLiteral("XXXXXX"));
    if (!folder.isValid()) {
        return {.started = false, .failure = folder.errorString()};
    }
    QFile program(updaterProgram);
    const QString copy = folder.filePath(QFileInfo(updaterProgram).fileName());
    if (!program.copy(copy)) {
        return {.started = false, .failure = program.errorString()};
    }
    QProcess process;
    process.setProgram(copy);
    process.setArguments(copyArguments(arguments, launchId));
    process.setWorkingDirectory(QDir::toNativeSeparators(folder.path()));
    if (!process.startDetached()) {
        return {.started = false, .failure = process.errorString()};
    }
    // The copy removes nothing of its own; a later run removes the folder.
    folder.setAutoRemove(false);
    return {.started = true, .failure = {}};
}

Relocation relocateIfNeeded(const QString &updaterProgram, const QStringList &arguments)
{
    if (!platform::running_program_holds_its_folder || arguments.isEmpty()) {
        return {};
    }
    const QString temp = QDir::tempPath();
    if (runsFromCopy(updaterProgram, temp)) {
        removeOldCopies(temp, QFileInfo(updaterProgram).path(), std::chrono::minutes(1));
        return {};
    }
    const CommandLine commandLine = splitCommandLine(arguments);
    const QStringList &own = commandLine.updaterArguments;
    if (hasFlag(own, helpOption) || hasFlag(own, shortHelpOption) || hasFlag(own, versionOption)
        || !shouldRelocate(updaterProgram, optionValue(own, setupOption).value_or(QString()),
                           commandLine.relaunchArguments.value(0), temp)) {
        return {};
    }
    // The id this run would take over, or else its own random one.
    const std::optional<QString> given = optionValue(own, launchIdOption);
    const QString launchId = given && !given->isEmpty() ? *given : QString::fromStdString(utils::launchId);
    return relocate(updaterProgram, arguments.sliced(1), launchId, temp);
}

void removeOldCopies(const QString &tempFolder, const QString &ownFolder, std::chrono::seconds minimumAge)
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-minimumAge.count());
    const QFileInfoList folders = QDir(tempFolder).entryInfoList({copyFolderPrefix() + u'*'},
                                                                 QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &folder : folders) {
        if (cleanFolder(folder.absoluteFilePath()).compare(cleanFolder(ownFolder), Qt::CaseInsensitive) == 0
            || folder.lastModified().toUTC() > before) {
            continue;
        }
        QDir(folder.absoluteFilePath()).removeRecursively();
    }
}

} // namespace updater
