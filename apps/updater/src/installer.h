#pragma once

// How a setup program is started and judged, by the kind of installer it is.

#include <QString>
#include <QStringList>
#include <QList>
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
    // Each as the setup reads it back, but for the verbatim ones, which reach
    // a Windows command line as they stand.
    QStringList arguments;
    // Indexes into arguments: NSIS's "/D=", which NSIS takes only last and
    // unquoted, and the log switch with its own quotes ("/LOG=\"<path>\"").
    QList<qsizetype> verbatim;
    // The setup is a Windows Installer package that program (msiexec) installs.
    bool package = false;
    // Where the setup writes its own log; empty for a kind that takes no log path.
    QString logPath;
};

// Whether setup names a Windows Installer package: it ends in ".msi" in any
// letter case, and there is a system program to install it (msiInstaller,
// empty on systems without one).
bool isInstallerPackage(const QString &setup, const QString &msiInstaller);

// How the setup's command line is written: Linux hands over an argument
// vector; Windows a command line that the setup reads itself, quoted where the
// Windows rules need it.
enum class CommandLineForm {
    argumentVector,
    windows,
};

// The program and arguments that run setup silently, writing its own log to
// logPath where the kind has a switch for it (no log switch when logPath is
// empty); extraArguments follow the kind's switches in order. For NSIS the
// last of them that begins with "/D=" goes last of all. A package is
// installed by msiInstaller whatever kind says: no other program can run it.
// Every path handed over is in the native form of the system, which
// installers parse as such; on Windows the log switch is "/LOG=\"<path>\"",
// Inno Setup's documented form.
SetupCommand setupCommand(InstallerKind kind, const QString &setup, const QString &logPath,
                          const QStringList &extraArguments, const QString &msiInstaller, CommandLineForm form);

// The command line after the program's path that hands arguments to a
// Windows program: each one quoted by the Windows rules only where it needs
// it (empty, or a blank or a quote in it), as the framework quotes its own
// starts, so that CommandLineToArgvW and the C runtime give it back unchanged.
QString windowsArguments(const QStringList &arguments);

// The same for a setup's command, its verbatim arguments as they stand.
QString windowsArguments(const SetupCommand &command);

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
