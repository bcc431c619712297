#include "relocation.h"

#include "platform/files.h"
#include "platform/program_start.h"
#include "utils/build_identity.h"
#include "utils/hex.h"
#include "utils/launch_id.h"
#include "utils/log_files.h"
#include "utils/logs_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace updater {

namespace {

// More than any marker of ours holds.
constexpr std::size_t markerLimit = 4096;

// The key's secret: 32 random bytes, kept as 64 hexadecimal digits.
constexpr qsizetype secretBytes = 32;
constexpr std::size_t keyFileLimit = 2 * secretBytes + 2;
const char *const keyFileName = "updater-copy.key";

// Gives a folder one spelling, so that two can be compared as text: on Windows "C:\Temp\" becomes
// "C:/Temp". Links are not resolved.
QString cleanFolder(const QString &folder)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(folder));
}

// Written by copyMarker and compared by markedProgram. After a change of this text, folders left
// by earlier runs are no longer recognised and stay behind.
QByteArray markerTitle()
{
    return (utils::productName() + QStringLiteral(" updater copy")).toUtf8();
}

// Accepts only a name that stays inside its folder; on Windows a ":" could name a drive or a
// stream.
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
    // The second character tells a rooted path from a network one: "\x\setup.exe" read from
    // "C:\App" becomes "C:\x\setup.exe", while "\\server\share" stays as it is.
    const bool rootedWithoutDrive = path.size() > 1 && (path[0] == u'/' || path[0] == u'\\')
                                    && path[1] != u'/' && path[1] != u'\\';
    const bool folderHasDrive = folder.size() > 1 && folder[0].isLetter() && folder[1] == u':';
    return rootedWithoutDrive && folderHasDrive ? folder.first(2) + QDir::toNativeSeparators(path) : path;
}

// The marker of a copy folder held open: its one reader.
std::optional<CopyMarker> markerIn(const platform::folder_handle &folder)
{
    const platform::result<std::string> bytes =
        platform::read_file(folder, copyMarkerName().toStdString(), markerLimit);
    return bytes ? readMarker(QByteArray::fromStdString(*bytes)) : std::nullopt;
}

// Whether updaterProgram lies in a copy folder directly in tempFolder whose
// marker names it.
bool runsFromCopy(const QString &updaterProgram, const QString &tempFolder)
{
    if (updaterProgram.isEmpty()) {
        return false;
    }
    const QFileInfo program(cleanFolder(updaterProgram));
    const QFileInfo folder(cleanFolder(program.path()));
    if (cleanFolder(folder.path()).compare(cleanFolder(tempFolder), Qt::CaseInsensitive) != 0
        || !folder.fileName().startsWith(copyFolderPrefix(), Qt::CaseInsensitive)) {
        return false;
    }
    const platform::result<platform::folder_handle> opened = platform::open_folder(folder.filePath().toStdString());
    const std::optional<CopyMarker> marker = opened ? markerIn(*opened) : std::nullopt;
    return marker && marker->program.compare(program.fileName(), Qt::CaseInsensitive) == 0;
}

// Removes one copy folder in parent when all of it is ours and unused.
void removeCopy(const platform::folder_handle &parent, const std::string &name, const CopyKey &key)
{
    platform::result<platform::folder_handle> folder = platform::open_folder_for_removal(parent, name);
    if (!folder) {
        return;
    }
    // Only a folder that this user's updater sealed: a marker copied from
    // another folder carries the seal of that one.
    const std::optional<CopyMarker> marker = markerIn(*folder);
    const platform::result<std::vector<platform::folder_entry>> entries = platform::list_entries(*folder);
    if (!marker || marker->seal != key.seal(QString::fromStdString(name)) || !entries) {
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
        if (entryName == marker->program) {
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

Relocation notStarted(const QString &reason)
{
    return {.started = false, .failure = reason, .inCopy = false, .origin = std::nullopt};
}

// The secret that the key file holds; nothing when it holds none.
std::optional<QByteArray> secretFrom(const std::string &stored)
{
    const QByteArray text = QByteArray::fromStdString(stored).trimmed();
    if (text.size() != 2 * secretBytes || !utils::isHexText(QString::fromLatin1(text))) {
        return std::nullopt;
    }
    return QByteArray::fromHex(text);
}

// The key for a copy's clean-up, read and never made: without a key no
// folder was sealed, and a copy that answers --help leaves no trace.
std::optional<CopyKey> storedCopyKey()
{
    const platform::result<platform::folder_handle> folder = utils::openExistingDataFolder();
    const platform::result<std::string> stored =
        folder ? platform::read_file(*folder, keyFileName, keyFileLimit) : platform::failure{folder.error()};
    const std::optional<QByteArray> secret = stored ? secretFrom(*stored) : std::nullopt;
    return secret ? std::optional<CopyKey>(CopyKey(*secret)) : std::nullopt;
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

CopyKey::CopyKey(QByteArray secret)
    : m_secret(std::move(secret))
{
}

QByteArray CopyKey::seal(const QString &folderName) const
{
    return QMessageAuthenticationCode::hash(folderName.toLower().toUtf8(), m_secret, QCryptographicHash::Sha256)
        .toHex();
}

platform::result<CopyKey> loadCopyKey()
{
    const platform::result<platform::folder_handle> folder = utils::openDataFolder();
    if (!folder) {
        return platform::failure{folder.error()};
    }
    const platform::result<std::string> stored = platform::read_file(*folder, keyFileName, keyFileLimit);
    if (const std::optional<QByteArray> secret = stored ? secretFrom(*stored) : std::nullopt) {
        return CopyKey(*secret);
    }
    std::array<quint32, secretBytes / sizeof(quint32)> random{};
    QRandomGenerator::system()->fillRange(random.data(), static_cast<qsizetype>(random.size()));
    const QByteArray secret(reinterpret_cast<const char *>(random.data()), secretBytes);
    const platform::result<void> written = platform::replace_file(*folder, keyFileName, secret.toHex().toStdString());
    if (!written) {
        return platform::failure{written.error()};
    }
    // Read back: of two runs that made a key at once, both take the one that stayed.
    const platform::result<std::string> kept = platform::read_file(*folder, keyFileName, keyFileLimit);
    if (!kept) {
        return platform::failure{kept.error()};
    }
    return CopyKey(secretFrom(*kept).value_or(secret));
}

QByteArray copyMarker(const QString &programName, const QString &launchId, const QByteArray &seal)
{
    // The program and the seal before the run, whose id comes from the command
    // line: a line break in it cannot name another program.
    QByteArray marker = markerTitle() + "\nprogram=" + programName.toUtf8() + '\n';
    if (!seal.isEmpty()) {
        marker += "seal=" + seal + '\n';
    }
    return marker + "run=" + launchId.toUtf8() + '\n';
}

std::optional<CopyMarker> readMarker(const QByteArray &marker)
{
    const QList<QByteArray> lines = marker.split('\n');
    if (lines.size() < 3 || lines.at(0) != markerTitle()) {
        return std::nullopt;
    }
    // The first of each line counts.
    std::optional<CopyMarker> read;
    for (const QByteArray &line : lines) {
        if (!read && line.startsWith("program=")) {
            const QString name = QString::fromUtf8(line.sliced(8));
            if (!isPlainName(name)) {
                return std::nullopt;
            }
            read = CopyMarker{.program = name, .seal = {}};
        } else if (read && read->seal.isEmpty() && line.startsWith("seal=")) {
            read->seal = line.sliced(5);
        }
    }
    return read;
}

QString setupPathFrom(const QString &folder, const QString &setup)
{
    // An empty setup passes through withDriveOf unchanged; absoluteFrom would turn it into the
    // folder itself. A relative "setup.exe" from "C:\App" becomes "C:\App\setup.exe", because the
    // copy runs in another folder.
    return setup.isEmpty() || !QDir::isRelativePath(setup) ? withDriveOf(folder, setup) : absoluteFrom(folder, setup);
}

QString applicationPathFrom(const QString &folder, const QString &application)
{
    if (application.isEmpty() || !QDir::isRelativePath(application)) {
        return withDriveOf(folder, application);
    }
    const QString path = absoluteFrom(folder, application);
    // A bare name may stand for a program on the system's search path, so it becomes a full path
    // only if the file exists in folder. "bin/app" is made absolute either way.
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

Placement placementOf(const QString &updaterProgram, const Request &request, const QString &tempFolder)
{
    Placement placement;
    placement.inCopy = runsFromCopy(updaterProgram, tempFolder);
    const std::optional<QString> &origin = request.originFolder;
    if (placement.inCopy && origin && !origin->isEmpty() && !QDir::isRelativePath(*origin)) {
        placement.origin = origin;
    }
    placement.moves = !placement.inCopy && !request.help && !request.version && !request.setup.isEmpty();
    return placement;
}

Relocation relocate(const QString &updaterProgram, const QStringList &copyArguments, const QString &launchId,
                    const QString &tempFolder, const CopyKey &key)
{
    QTemporaryDir folder(cleanFolder(tempFolder) + u'/' + copyFolderPrefix() + QStringLiteral("XXXXXX"));
    if (!folder.isValid()) {
        return notStarted(folder.errorString());
    }
    QFile program(updaterProgram);
    const QString programName = QFileInfo(updaterProgram).fileName();
    const QString copy = folder.filePath(programName);
    if (!program.copy(copy)) {
        return notStarted(program.errorString());
    }
    // The copy takes the source's attributes, and a read-only one (Windows)
    // could never be removed again. Should that fail, the copy runs all the
    // same: a folder left over is better than a setup that cannot replace
    // the updater.
    QFile copied(copy);
    [[maybe_unused]] const bool writable =
        copied.setPermissions(copied.permissions() | QFileDevice::WriteOwner | QFileDevice::WriteUser);
    // Written last, so that a folder without it is no copy of ours yet, and
    // held open until the copy runs: Windows lets nobody delete it meanwhile.
    QFile marker(folder.filePath(copyMarkerName()));
    const QByteArray text = copyMarker(programName, launchId, key.seal(QFileInfo(folder.path()).fileName()));
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly) || marker.write(text) < 0 || !marker.flush()) {
        return notStarted(marker.errorString());
    }
    QProcess process;
    process.setProgram(copy);
    process.setArguments(copyArguments);
    process.setWorkingDirectory(QDir::toNativeSeparators(folder.path()));
    if (!process.startDetached()) {
        marker.close();
        return notStarted(process.errorString());
    }
    // The copy removes nothing of its own; a later run removes the folder.
    folder.setAutoRemove(false);
    return {.started = true, .failure = {}, .inCopy = false, .origin = std::nullopt};
}

Relocation relocateIfNeeded(const QString &updaterProgram, const Request &request)
{
    if (!platform::running_program_holds_its_folder) {
        return {};
    }
    const QString temp = QDir::tempPath();
    const Placement placement = placementOf(updaterProgram, request, temp);
    Relocation relocation{.started = false, .failure = {}, .inCopy = placement.inCopy, .origin = placement.origin};
    if (placement.inCopy) {
        // Without the key nothing is known to be ours: nothing is removed.
        if (const std::optional<CopyKey> key = storedCopyKey()) {
            removeOldCopies(temp, QFileInfo(updaterProgram).path(), *key);
        }
        return relocation;
    }
    if (!placement.moves) {
        return relocation;
    }
    if (updaterProgram.isEmpty()) {
        relocation.failure = QStringLiteral("the updater's own path is unknown");
        return relocation;
    }
    const platform::result<CopyKey> key = loadCopyKey();
    if (!key) {
        // A copy without a seal could never be removed again.
        relocation.failure =
            QStringLiteral("no copy key: %1").arg(QString::fromStdString(platform::system_error_text(key.error())));
        return relocation;
    }
    // The id this run would take over, or else its own random one.
    const QString launchId = !request.launchId.isEmpty() ? request.launchId : QString::fromStdString(utils::launchId);
    const QString origin = QFileInfo(updaterProgram).absolutePath();
    const Relocation moved = relocate(updaterProgram, copyArguments(request, launchId, origin), launchId, temp, *key);
    relocation.started = moved.started;
    relocation.failure = moved.failure;
    return relocation;
}

void removeOldCopies(const QString &tempFolder, const QString &ownFolder, const CopyKey &key)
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
        removeCopy(*parent, entry.utf8_name, key);
    }
}

} // namespace updater
