#pragma once

#include "command_line.h"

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
// started, where the application starts again.
namespace updater {

// The name of the temporary folders that copies run from, before a random part.
QString copyFolderPrefix();

// The name of the marker file in a copy folder.
QString copyMarkerName();

// What the marker holds: the product, the run and the name of the program
// file in the folder; only the updater writes it.
QByteArray copyMarker(const QString &programName, const QString &launchId);

// The program file that a marker names; nothing when it is no marker of ours.
std::optional<QString> markedProgram(const QByteArray &marker);

// Whether updaterProgram runs from a copy: it lies in a copy folder directly
// in tempFolder whose marker names it. Paths are compared as Windows does,
// without regard to letter case.
bool runsFromCopy(const QString &updaterProgram, const QString &tempFolder);

// Whether the run of the updater at updaterProgram goes on from a copy: it
// will start a setup and does not run from a copy already.
bool shouldRelocate(const QString &updaterProgram, const QString &setupProgram, const QString &tempFolder);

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

struct Relocation {
    // The copy runs: this process ends at once, logging nothing.
    bool started = false;
    // Why no copy runs, when one was needed.
    QString failure;
};

// Copies updaterProgram into a new copy folder in tempFolder with its marker
// and starts it there with copyArguments, detached and with that folder as its
// working directory. The marker is held until the copy runs, so that no other
// run removes the folder meanwhile. A folder whose copy did not start is
// removed again.
Relocation relocate(const QString &updaterProgram, const QStringList &copyArguments, const QString &launchId,
                    const QString &tempFolder);

// The start of a run, for main: where the system keeps a running program's
// folder (platform::running_program_holds_its_folder) and shouldRelocate says
// so, relocates with the request; a copy removes the folders of older ones.
// Answers to --help and --version stay.
Relocation relocateIfNeeded(const QString &updaterProgram, const Request &request);

// The folder of the updater that was started, as a copy was told it; nothing
// for a run that is no copy or was not told.
std::optional<QString> originFolder(const QString &updaterProgram, const Request &request);

// Removes the copy folders in tempFolder that earlier runs left behind, but
// for ownFolder: only a folder that is no link (Windows: no reparse point),
// whose marker is ours and that holds nothing but the program it names, the
// marker and setup logs. Nothing is followed. A folder whose program still
// runs, or that another process holds, stays for a later run (Windows).
void removeOldCopies(const QString &tempFolder, const QString &ownFolder);

} // namespace updater
