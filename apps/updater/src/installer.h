#pragma once

// How a setup program is started and judged, by the kind of installer it is.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace updater {

// The installer families whose switches the updater knows.
enum class InstallerKind {
    // "/SILENT" and "/LOG=<setup log path>": the default.
    inno,
    // "/S" only: such installers take no log path.
    nsis,
};

// The kind that "--installer" names, "inno" or "nsis" exactly; nothing for
// any other name.
std::optional<InstallerKind> installerKind(QStringView name);

struct SetupCommand {
    QString program;
    QStringList arguments;
    // The setup is a Windows Installer package that program (msiexec) installs.
    bool package = false;
    // Where the setup writes its own log; empty for a kind that takes no log path.
    QString logPath;
};

// Whether setup names a Windows Installer package: it ends in ".msi" in any
// letter case, and there is a system program to install it (msiInstaller,
// empty on systems without one).
bool isInstallerPackage(const QString &setup, const QString &msiInstaller);

// The program and arguments that run setup silently, writing its own log to
// logPath where the kind has a switch for it; extraArguments follow the kind's
// switches in order. A package is installed by msiInstaller whatever kind
// says: no other program can run it. Every path handed over is in the native
// form of the system, which installers parse as such.
SetupCommand setupCommand(InstallerKind kind, const QString &setup, const QString &logPath,
                          const QStringList &extraArguments, const QString &msiInstaller);

enum class SetupResult {
    failed,
    succeeded,
    // Installed, but the system has to restart before the update is complete.
    restartRequired,
};

// How a normal end with exitCode is judged: 0 is success for every setup; a
// package's installer also reports success with a restart to come (3010
// "restart required", 1641 "restart started").
SetupResult setupResult(const SetupCommand &command, int exitCode);

} // namespace updater
