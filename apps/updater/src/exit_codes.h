#pragma once

// What a setup's exit code means, in words, by the installer that wrote it:
// one table of the codes that the installers document.

#include "installer.h"

#include <QString>
#include <QStringView>

#include <span>

namespace updater {

// The words of an exit code, the same for every installer.
enum class ExitMeaning {
    cancelled,
    restartNeeded,
    anotherInstallRunning,
    inUse,
    diskFull,
    blockedByPolicy,
    alreadyInstalled,
    notSupported,
    invalidArguments,
    // Documented as a failure of no kind above, or not documented at all.
    failed,
};

// "cancelled", "restart-needed", ... "failed".
QString exitMeaningText(ExitMeaning meaning);

// Whose documentation a row comes from.
enum class ExitCodeSource {
    // Inno Setup's "Setup Exit Codes".
    inno,
    // The NSIS manual's "Error Levels".
    nsis,
    // Windows Installer's error codes of msiexec.
    windowsInstaller,
    // The system error codes (winerror.h), which msiexec may return too.
    windowsSystem,
};

// "Inno Setup", "NSIS", "Windows Installer", "Windows".
QString exitCodeSourceText(ExitCodeSource source);

struct ExitCodeRow {
    ExitCodeSource source;
    int code;
    ExitMeaning meaning;
    // What the documentation says, in short.
    QStringView description;
};

// Every row, by source and then by code.
std::span<const ExitCodeRow> exitCodeRows();

struct ExitCodeReading {
    ExitMeaning meaning = ExitMeaning::failed;
    // The row's description, or that the code has none.
    QString description;
};

// What exitCode (not 0) of a setup of kind means. A package is read in
// Windows Installer's rows. The other kinds are read in their own rows first
// and then, when windowsInstallerCodes (Windows), in Windows Installer's: a
// setup that runs a package inside may pass its code on.
ExitCodeReading readExitCode(InstallerKind kind, bool package, int exitCode, bool windowsInstallerCodes);

} // namespace updater
