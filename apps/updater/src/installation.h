#pragma once

// What the update finds in the installation: whether the application's
// program is still the file it was before the setup ran (and, on Windows, its
// version before and after), and which programs of the installation still run
// when the setup starts.

#include "platform/file_identity.h"
#include "utils/update_record.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace updater {

// The application's program as the relaunch starts it: program made absolute
// against folder, with ".exe" where the system's start adds it, a bare name
// not found there looked up as the system does. Empty when there is none.
QString applicationProgram(const QStringList &relaunch, const QString &folder);

// The application's folder: the program's, or updaterFolder for a run
// without an application.
QString applicationFolder(const QString &program, const QString &updaterFolder);

// The processes whose program lies directly in folder, by pid, named after
// their program's file: all but this process (ownPid) and other runs of its
// program (ownProgram), which end at once at the update lock. Paths are
// compared without regard to letter case where the system's file names know
// none. Nothing when the processes cannot be listed.
QList<utils::RunningProgram> processesIn(const QString &folder, std::int64_t ownPid, const QString &ownProgram);

// How the log names them: "name (pid)".
QStringList processNames(const QList<utils::RunningProgram> &processes);

// The application's program before the setup ran and after it ended.
class ProgramCheck {
public:
    // program: applicationProgram's, empty without an application.
    explicit ProgramCheck(QString program);

    const QString &program() const { return path; }
    // Just before the setup's first start; later calls keep the first look.
    void takeBefore();
    // Once the setup has ended, or the run ends without it; again reads anew.
    // Taken without takeBefore, it stands for both.
    void takeAfter();

    // Whether the program's file changed: nothing without an application,
    // before the look after, or where it could be read neither time.
    std::optional<bool> changed() const;
    // The fixed file version of its version resource (Windows), empty where
    // there is none.
    QString versionBefore() const;
    QString versionAfter() const;

private:
    QString path;
    bool tookBefore = false;
    bool tookAfter = false;
    // Nothing where the file could not be read.
    std::optional<platform::file_identity> before;
    std::optional<platform::file_identity> after;
};

} // namespace updater
