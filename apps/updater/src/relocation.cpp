#include "relocation.h"

#include "platform/files.h"
#include "platform/program_start.h"
#include "utils/build_identity.h"
#include "utils/launch_id.h"
#include "utils/log_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <vector>

namespace updater {

namespace {

// More than any marker of ours holds.
constexpr std::size_t markerLimit = 4096;

QString cleanFolder(const QString &folder)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(folder));
}

QByteArray markerTitle()
{
    return (utils::productName() + QStringLiteral(" updater copy")).toUtf8();
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\')
           && !name.contains(u':');
}

// What the setup writes when the logs folder was refused: see UpdateApp.
bool isSetupLog(const QString &name)
{
    return name.startsWith(u"setup-") && utils::isLogFileName(name);
}

QString absoluteFrom(const QString &folder, const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(folder).absoluteFilePath(path)));
}

// A Windows path rooted without a drive ("\\x\\setup.exe") lies on the drive
// of the folder it is read from, which the copy's folder need not share.
QString withDriveOf(const QString &folder, const QString &path)
{
    const bool rootedWithoutDrive = path.size() > 1 && (path[0] == u'/' || path[0] == u'\\')
                                    && path[1] != u'/' && path[1] != u'\\';
    const bool folderHasDrive = folder.size() > 1 && folder[0].isLetter() && folder[1] == u':';
    return rootedWithoutDrive && folderHasDrive ? folder.first(2) + QDir::toNativeSeparators(path) : path;
}

// Removes one copy folder in parent when all of it is ours and unused.
void removeCopy(const platform::folder_handle &parent, const std::string &name)
{
    platform::result<platform::folder_handle> folder = platform::open_folder_for_removal(parent, name);
    if (!folder) {
        return;
    }
    const platform::result<std::string> marker = platform::read_file(*folder, copyMarkerName().toStdString(),
                                                                      markerLimit);
    const std::optional<QString> program =
        marker ? markedProgram(QByteArray::fromStdString(*marker)) : std::nullopt;
    const platform::result<std::vector<platform::folder_entry>> entries = platform::list_entries(*folder);
    if (!program || !entries) {
        return;
    }
    // The program first: it cannot go while it runs, and then nothing goes.
    std::vector<std::string> files;
    std::vector<std::string> logs;
    for (const platform::folder_entry &entry : *entries) {
        const QString entryName = QString::fromStdString(entry.utf8_name);
        if (entry.kind != platform::entry_kind::file) {
            return;
        }
        if (entryName == *program) {
            files.insert(files.begin(), entry.utf8_name);
        } else if (isSetupLog(entryName)) {
            logs.push_back(entry.utf8_name);
        } else if (entryName != copyMarkerName()) {
            return;
        }
    }
    files.insert(files.end(), logs.begin(), logs.end());
    files.push_back(copyMarkerName().toStdString());
    // A folder in use stays as it is; a later run tries again.
    [[maybe_unused]] const platform::result<void> removed =
        platform::remove_folder(parent, name, std::move(*folder), files);
}

} // namespace

QString copyFolderPrefix()
{
    return QStringLiteral("%1-updater-").arg(utils::productName());
}

QString copyMarkerName()
{
    return QStringLiteral("%1-updater-copy.txt").arg(utils::productName());
}

QByteArray copyMarker(const QString &programName, const QString &launchId)
{
    return markerTitle() + "\nrun=" + launchId.toUtf8() + "\nprogram=" + programName.toUtf8() + '\n';
}

std::optional<QString> markedProgram(const QByteArray &marker)
{
    const QList<QByteArray> lines = marker.split('\n');
    if (lines.size() < 3 || lines.at(0) != markerTitle()) {
        return std::nullopt;
    }
    for (const QByteArray &line : lines) {
        if (line.startsWith("program=")) {
            const QString name = QString::fromUtf8(line.sliced(8));
            return isPlainName(name) ? std::optional<QString>(name) : std::nullopt;
        }
    }
    return std::nullopt;
}

bool runsFromCopy(const QString &updaterProgram, const QString &tempFolder)
{
    const QFileInfo program(cleanFolder(updaterProgram));
    const QFileInfo folder(cleanFolder(program.path()));
    if (cleanFolder(folder.path()).compare(cleanFolder(tempFolder), Qt::CaseInsensitive) != 0
        || !folder.fileName().startsWith(copyFolderPrefix(), Qt::CaseInsensitive)) {
        return false;
    }
    QFile marker(folder.filePath() + u'/' + copyMarkerName());
    if (!marker.open(QIODevice::ReadOnly)) {
        return false;
    }
    const std::optional<QString> marked = markedProgram(marker.read(markerLimit));
    return marked && marked->compare(program.fileName(), Qt::CaseInsensitive) == 0;
}

bool shouldRelocate(const QString &updaterProgram, const QString &setupProgram, const QString &tempFolder)
{
    return !updaterProgram.isEmpty() && !setupProgram.isEmpty() && !runsFromCopy(updaterProgram, tempFolder);
}

QString setupPathFrom(const QString &folder, const QString &setup)
{
    return setup.isEmpty() || !QDir::isRelativePath(setup) ? withDriveOf(folder, setup) : absoluteFrom(folder, setup);
}

QString applicationPathFrom(const QString &folder, const QString &application)
{
    if (application.isEmpty() || !QDir::isRelativePath(application)) {
        return withDriveOf(folder, application);
    }
    const QString path = absoluteFrom(folder, application);
    const bool bare = !application.contains(u'/') && !application.contains(u'\\');
    // The system's start adds ".exe" to a name without an extension.
    if (bare && !QFileInfo::exists(path) && !QFileInfo::exists(path + QStringLiteral(".exe"))) {
        return application;
    }
    return path;
}

QStringList copyArguments(const Request &request, const QString &launchId, const QString &originFolder)
{
    QStringList own = request.updaterArguments.sliced(std::min<qsizetype>(1, request.updaterArguments.size()));
    // The one argument that gives the setup, the program's path not counted.
    if (request.setupArgument > 0) {
        own[request.setupArgument - 1] = setupOption.toString() + u'=' + setupPathFrom(originFolder, request.setup);
    }
    QStringList copy{launchIdOption.toString() + u'=' + launchId,
                     originFolderOption.toString() + u'=' + QDir::toNativeSeparators(originFolder)};
    copy += own;
    if (request.separated) {
        QStringList relaunch = request.relaunch;
        if (!relaunch.isEmpty()) {
            relaunch.first() = applicationPathFrom(originFolder, relaunch.first());
        }
        copy.append(separator.toString());
        copy += relaunch;
    }
    return copy;
}

Relocation relocate(const QString &updaterProgram, const QStringList &copyArguments, const QString &launchId,
                    const QString &tempFolder)
{
    QTemporaryDir folder(cleanFolder(tempFolder) + u'/' + copyFolderPrefix() + QStringLiteral("XXXXXX"));
    if (!folder.isValid()) {
        return {.started = false, .failure = folder.errorString()};
    }
    QFile program(updaterProgram);
    const QString programName = QFileInfo(updaterProgram).fileName();
    const QString copy = folder.filePath(programName);
    if (!program.copy(copy)) {
        return {.started = false, .failure = program.errorString()};
    }
    // Written last, so that a folder without it is no copy of ours yet, and
    // held open until the copy runs: Windows lets nobody delete it meanwhile.
    QFile marker(folder.filePath(copyMarkerName()));
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly) || marker.write(copyMarker(programName, launchId)) < 0
        || !marker.flush()) {
        return {.started = false, .failure = marker.errorString()};
    }
    QProcess process;
    process.setProgram(copy);
    process.setArguments(copyArguments);
    process.setWorkingDirectory(QDir::toNativeSeparators(folder.path()));
    if (!process.startDetached()) {
        marker.close();
        return {.started = false, .failure = process.errorString()};
    }
    // The copy removes nothing of its own; a later run removes the folder.
    folder.setAutoRemove(false);
    return {.started = true, .failure = {}};
}

Relocation relocateIfNeeded(const QString &updaterProgram, const Request &request)
{
    if (!platform::running_program_holds_its_folder || request.updaterArguments.isEmpty()) {
        return {};
    }
    const QString temp = QDir::tempPath();
    if (runsFromCopy(updaterProgram, temp)) {
        removeOldCopies(temp, QFileInfo(updaterProgram).path());
        return {};
    }
    if (request.help || request.version || request.setup.isEmpty()) {
        return {};
    }
    if (updaterProgram.isEmpty()) {
        return {.started = false, .failure = QStringLiteral("the updater's own path is unknown")};
    }
    // The id this run would take over, or else its own random one.
    const QString launchId = !request.launchId.isEmpty() ? request.launchId : QString::fromStdString(utils::launchId);
    const QString origin = QFileInfo(updaterProgram).absolutePath();
    return relocate(updaterProgram, copyArguments(request, launchId, origin), launchId, temp);
}

std::optional<QString> originFolder(const QString &updaterProgram, const Request &request)
{
    const std::optional<QString> &origin = request.originFolder;
    if (!origin || origin->isEmpty() || QDir::isRelativePath(*origin)
        || !runsFromCopy(updaterProgram, QDir::tempPath())) {
        return std::nullopt;
    }
    return origin;
}

void removeOldCopies(const QString &tempFolder, const QString &ownFolder)
{
    const platform::result<platform::folder_handle> parent = platform::open_folder(tempFolder.toStdString());
    if (!parent) {
        return;
    }
    const platform::result<std::vector<platform::folder_entry>> entries = platform::list_entries(*parent);
    if (!entries) {
        return;
    }
    const QString own = QFileInfo(cleanFolder(ownFolder)).fileName();
    const bool ownInTemp = cleanFolder(QFileInfo(cleanFolder(ownFolder)).path())
                               .compare(cleanFolder(tempFolder), Qt::CaseInsensitive)
                           == 0;
    for (const platform::folder_entry &entry : *entries) {
        const QString name = QString::fromStdString(entry.utf8_name);
        if (entry.kind != platform::entry_kind::folder || !name.startsWith(copyFolderPrefix(), Qt::CaseInsensitive)
            || (ownInTemp && name.compare(own, Qt::CaseInsensitive) == 0)) {
            continue;
        }
        removeCopy(*parent, entry.utf8_name);
    }
}

} // namespace updater
