#pragma once

#include "command_line.h"

#include "platform/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Running from a copy of its own. On Windows a running program keeps its own
// file from being replaced and its working directory from being renamed or
// removed: an updater that runs where it was started may hold the very
// installation that the setup replaces. Every run that will start a setup
// copies the updater into a new private temporary folder and goes on from
// there, with the same arguments and the launch id of this run, so that the
// run keeps one log; the copy is told the folder of the updater that was
// started, where the application starts again. Later runs remove the copies
// that this user's updater made, and nothing else.
namespace updater {

// The name of the temporary folders that copies run from, before a random part.
QString copyFolderPrefix();

// The name of the marker file in a copy folder.
QString copyMarkerName();

// What makes a copy folder this user's updater's own: a secret that only its
// updater holds, kept in the product's private data folder. The marker of each
// copy carries the seal of its folder's name; without the secret nobody can
// make the seal of another folder, so a marker copied elsewhere marks nothing.
class CopyKey {
public:
    explicit CopyKey(QByteArray secret);

    // The seal of the copy folder folderName (HMAC-SHA-256 in hexadecimal),
    // without regard to the letter case of the name, as Windows compares it.
    QByteArray seal(const QString &folderName) const;

private:
    QByteArray m_secret;
};

// This user's key, read from the product's data folder; made there when it is
// missing or malformed. Fails with the system's reason when it can be neither
// read nor made.
platform::result<CopyKey> loadCopyKey();

// What the marker holds: the product, the name of the program file in the
// folder, the folder's seal (the updater always gives one), and the run.
QByteArray copyMarker(const QString &programName, const QString &launchId, const QByteArray &seal = {});

// A marker as it was read: the program file it names and the seal it carries.
struct CopyMarker {
    QString program;
    QByteArray seal;
};

// What a marker names; nothing when it is no marker of ours.
std::optional<CopyMarker> readMarker(const QByteArray &marker);

// A path as the run reads it, from the updater's own folder: a relative one
// made absolute against it. The application's bare program name only when
// that folder holds such a program; else the system looks for it, as before.
QString setupPathFrom(const QString &folder, const QString &setup);
QString applicationPathFrom(const QString &folder, const QString &application);

// The copy's arguments (without the program): the launch id of this run and
// originFolder, the folder of the updater that was started, first, so that
// they win over any other; then the request's arguments as given, with the
// setup's and the application's paths made absolute against originFolder.
QStringList copyArguments(const Request &request, const QString &launchId, const QString &originFolder);

// Where a run stands, read once at its start.
struct Placement {
    // It runs from a copy: its program lies in a copy folder directly in the
    // temporary folder, whose marker names it (paths compared as Windows
    // does, without regard to letter case).
    bool inCopy = false;
    // The folder of the updater that was started, as the copy was told it;
    // only for a copy, and only an absolute path.
    std::optional<QString> origin;
    // It goes on from a new copy: it will start a setup, answers neither
    // --help nor --version and does not run from a copy already.
    bool moves = false;
};

Placement placementOf(const QString &updaterProgram, const Request &request, const QString &tempFolder);

// The answer to the start of a run, for main.
struct Relocation {
    // The copy runs: this process ends at once, logging nothing.
    bool started = false;
    // Why no copy runs, when one was needed.
    QString failure;
    // This process runs from a copy, and the origin it was told (Placement).
    bool inCopy = false;
    std::optional<QString> origin;
};

// Copies updaterProgram into a new copy folder in tempFolder, writable
// whatever the source's attributes, with its marker sealed by key, and starts
// it there with copyArguments, detached and with that folder as its working
// directory. The marker is held until the copy runs, so that no other run
// removes the folder meanwhile. A folder whose copy did not start is removed
// again.
Relocation relocate(const QString &updaterProgram, const QStringList &copyArguments, const QString &launchId,
                    const QString &tempFolder, const CopyKey &key);

// The start of a run: where the system keeps a running program's folder
// (platform::running_program_holds_its_folder), reads the placement once; a
// copy removes the folders of older ones, a run that moves relocates with the
// request. Elsewhere nothing moves and no run is a copy.
Relocation relocateIfNeeded(const QString &updaterProgram, const Request &request);

// Removes the copy folders in tempFolder that earlier runs left behind, but
// for ownFolder: only a folder that is no link (Windows: no reparse point),
// whose marker carries its seal by key and that holds nothing but the program
// it names, the marker and setup logs. Nothing is followed. A folder whose
// program still runs, or that another process holds, stays for a later run
// (Windows).
void removeOldCopies(const QString &tempFolder, const QString &ownFolder, const CopyKey &key);

} // namespace updater
