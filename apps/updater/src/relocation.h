#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

// Running from a copy of its own. On Windows a running program keeps its own
// file from being replaced and its working directory from being renamed or
// removed: an updater started from the application's folder would hold the
// very installation that the setup replaces. It copies itself into a new
// private temporary folder and runs from there instead, with the same
// arguments and the launch id of this run, so that the run keeps one log.
namespace updater {

// The name of the temporary folders that copies run from, before a random part.
QString copyFolderPrefix();

// Whether the updater at updaterProgram should run from a copy: it lies in the
// folder of application (the program that the run starts again) or below it,
// and not already in a copy folder directly in tempFolder. All three paths
// must be absolute, the setup program's too: a relative one would mean
// something else from the copy's folder. Paths are compared as Windows does,
// without regard to letter case.
bool shouldRelocate(const QString &updaterProgram, const QString &setupProgram, const QString &application,
                    const QString &tempFolder);

// Whether updaterProgram lies in a copy folder directly in tempFolder.
bool runsFromCopy(const QString &updaterProgram, const QString &tempFolder);

// The copy's arguments (without the program): the launch id of this run
// first, so that it wins over any other, then arguments unchanged.
QStringList copyArguments(const QStringList &arguments, const QString &launchId);

struct Relocation {
    // The copy runs: this process ends at once, logging nothing.
    bool started = false;
    // Why no copy runs, when one was tried.
    QString failure;
};

// Copies updaterProgram into a new copy folder in tempFolder and starts it
// there, detached and with that folder as its working directory. A folder
// whose copy did not start is removed again.
Relocation relocate(const QString &updaterProgram, const QStringList &arguments, const QString &launchId,
                    const QString &tempFolder);

// The start of a run, for main: where the system keeps a running program's
// folder (platform::running_program_holds_its_folder) and shouldRelocate says
// so, relocates with the full argument list (the program first); a copy
// removes the folders of older ones. Answers to --help and --version stay.
Relocation relocateIfNeeded(const QString &updaterProgram, const QStringList &arguments);

// Removes the copy folders in tempFolder that earlier runs left behind, but for
// ownFolder and those changed less than minimumAge ago (a copy that another
// start is making). A folder whose program still runs cannot be removed on
// Windows and stays for a later run.
void removeOldCopies(const QString &tempFolder, const QString &ownFolder, std::chrono::seconds minimumAge);

} // namespace updater
