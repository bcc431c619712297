#include "exit_codes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace updater {

namespace {

using enum ExitMeaning;
using enum ExitCodeSource;

constexpr std::array meaningTexts{
    std::pair{cancelled, u"cancelled"},
    std::pair{restartNeeded, u"restart-needed"},
    std::pair{anotherInstallRunning, u"another-install-running"},
    std::pair{inUse, u"in-use"},
    std::pair{diskFull, u"disk-full"},
    std::pair{blockedByPolicy, u"blocked-by-policy"},
    std::pair{alreadyInstalled, u"already-installed"},
    std::pair{notSupported, u"not-supported"},
    std::pair{invalidArguments, u"invalid-arguments"},
    std::pair{failed, u"failed"},
};

constexpr std::array sourceTexts{
    std::pair{inno, u"Inno Setup"},
    std::pair{nsis, u"NSIS"},
    std::pair{windowsInstaller, u"Windows Installer"},
    std::pair{windowsSystem, u"Windows"},
};

// The guide lists the same rows, each with its source.
constexpr std::array rows{
    ExitCodeRow{inno, 1, failed, u"setup failed to initialize"},
    ExitCodeRow{inno, 2, cancelled, u"cancelled before the installation started"},
    ExitCodeRow{inno, 3, failed, u"fatal error before the installation started"},
    ExitCodeRow{inno, 4, failed, u"fatal error during the installation"},
    ExitCodeRow{inno, 5, cancelled, u"cancelled during the installation"},
    ExitCodeRow{inno, 6, failed, u"terminated by the debugger"},
    ExitCodeRow{inno, 7, failed, u"setup cannot proceed with the installation"},
    ExitCodeRow{inno, 8, restartNeeded, u"setup cannot proceed until the system restarts"},
    ExitCodeRow{nsis, 1, cancelled, u"installation aborted by the user"},
    ExitCodeRow{nsis, 2, failed, u"installation aborted by the script"},
    ExitCodeRow{windowsInstaller, 13, failed, u"the data is invalid"},
    ExitCodeRow{windowsInstaller, 87, invalidArguments, u"one of the parameters was invalid"},
    ExitCodeRow{windowsInstaller, 1259, notSupported, u"the product may be incompatible with this system"},
    ExitCodeRow{windowsInstaller, 1601, failed, u"the Windows Installer service could not be accessed"},
    ExitCodeRow{windowsInstaller, 1602, cancelled, u"the user cancelled the installation"},
    ExitCodeRow{windowsInstaller, 1603, failed, u"fatal error during the installation"},
    ExitCodeRow{windowsInstaller, 1604, failed, u"installation suspended, incomplete"},
    ExitCodeRow{windowsInstaller, 1618, anotherInstallRunning, u"another installation is in progress"},
    ExitCodeRow{windowsInstaller, 1619, failed, u"the package could not be opened"},
    ExitCodeRow{windowsInstaller, 1620, failed, u"the package is invalid"},
    ExitCodeRow{windowsInstaller, 1623, notSupported, u"the package's language is not supported by the system"},
    ExitCodeRow{windowsInstaller, 1625, blockedByPolicy, u"the installation is forbidden by system policy"},
    ExitCodeRow{windowsInstaller, 1633, notSupported, u"the package is not supported on this processor type"},
    ExitCodeRow{windowsInstaller, 1638, alreadyInstalled, u"another version of the product is already installed"},
    ExitCodeRow{windowsInstaller, 1639, invalidArguments, u"invalid command line argument"},
    ExitCodeRow{windowsInstaller, 1641, restartNeeded, u"the installer has started a restart"},
    ExitCodeRow{windowsInstaller, 1643, blockedByPolicy, u"the patch package is not permitted by system policy"},
    ExitCodeRow{windowsInstaller, 1644, blockedByPolicy, u"a customization is not permitted by system policy"},
    ExitCodeRow{windowsInstaller, 1645, notSupported, u"no installation from a Remote Desktop Connection"},
    ExitCodeRow{windowsInstaller, 1654, notSupported, u"not supported on this version of Windows"},
    ExitCodeRow{windowsInstaller, 3010, restartNeeded, u"a restart is required to complete the installation"},
    ExitCodeRow{windowsSystem, 32, inUse, u"a file is in use by another process"},
    ExitCodeRow{windowsSystem, 33, inUse, u"a file is locked by another process"},
    ExitCodeRow{windowsSystem, 39, diskFull, u"the disk is full"},
    ExitCodeRow{windowsSystem, 112, diskFull, u"not enough space on the disk"},
    ExitCodeRow{windowsSystem, 1223, cancelled, u"the operation was cancelled by the user"},
};

template <typename Table, typename Value>
QString textOf(const Table &table, Value value)
{
    const auto found = std::ranges::find(table, value, [](const auto &row) { return row.first; });
    return found != table.end() ? QString::fromUtf16(found->second) : QString();
}

const ExitCodeRow *findRow(ExitCodeSource source, int code)
{
    const auto found =
        std::ranges::find_if(rows, [&](const ExitCodeRow &row) { return row.source == source && row.code == code; });
    return found != rows.end() ? &*found : nullptr;
}

} // namespace

QString exitMeaningText(ExitMeaning meaning)
{
    return textOf(meaningTexts, meaning);
}

QString exitCodeSourceText(ExitCodeSource source)
{
    return textOf(sourceTexts, source);
}

std::span<const ExitCodeRow> exitCodeRows()
{
    return rows;
}

ExitCodeReading readExitCode(InstallerKind kind, bool package, int exitCode, bool windowsInstallerCodes)
{
    std::array<std::optional<ExitCodeSource>, 3> sources{};
    if (package) {
        sources = {windowsInstaller, windowsSystem, std::nullopt};
    } else {
        sources[0] = kind == InstallerKind::nsis ? nsis : inno;
        if (windowsInstallerCodes) {
            sources[1] = windowsInstaller;
            sources[2] = windowsSystem;
        }
    }
    for (const std::optional<ExitCodeSource> &source : sources) {
        if (const ExitCodeRow *row = source ? findRow(*source, exitCode) : nullptr) {
            return {.meaning = row->meaning, .description = row->description.toString()};
        }
    }
    return {.meaning = failed, .description = QStringLiteral("no documented meaning")};
}

} // namespace updater
