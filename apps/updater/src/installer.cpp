#include "installer.h"

#include <QDir>

namespace updater {

namespace {
// Windows Installer's ERROR_SUCCESS_REBOOT_REQUIRED and ERROR_SUCCESS_REBOOT_INITIATED.
constexpr int restartRequiredCode = 3010;
constexpr int restartStartedCode = 1641;
} // namespace

std::optional<InstallerKind> installerKind(QStringView name)
{
    if (name == u"inno") {
        return InstallerKind::inno;
    }
    if (name == u"nsis") {
        return InstallerKind::nsis;
    }
    return std::nullopt;
}

bool isInstallerPackage(const QString &setup, const QString &msiInstaller)
{
    return !msiInstaller.isEmpty() && setup.endsWith(QStringLiteral(".msi"), Qt::CaseInsensitive);
}

SetupCommand setupCommand(InstallerKind kind, const QString &setup, const QString &logPath,
                          const QStringList &extraArguments, const QString &msiInstaller)
{
    SetupCommand command;
    if (isInstallerPackage(setup, msiInstaller)) {
        // Quiet, and a restart is left to the user: the application is started
        // again right after.
        command.program = QDir::toNativeSeparators(msiInstaller);
        command.arguments = {QStringLiteral("/i"),   QDir::toNativeSeparators(setup),
                             QStringLiteral("/qn"),  QStringLiteral("/norestart"),
                             QStringLiteral("/l*v"), QDir::toNativeSeparators(logPath)};
        command.package = true;
        command.logPath = logPath;
    } else {
        command.program = QDir::toNativeSeparators(setup);
        switch (kind) {
        case InstallerKind::inno:
            command.arguments = {QStringLiteral("/SILENT"),
                                 QStringLiteral("/LOG=") + QDir::toNativeSeparators(logPath)};
            command.logPath = logPath;
            break;
        case InstallerKind::nsis:
            command.arguments = {QStringLiteral("/S")};
            break;
        }
    }
    command.arguments += extraArguments;
    return command;
}

SetupResult setupResult(const SetupCommand &command, int exitCode)
{
    if (exitCode == 0) {
        return SetupResult::succeeded;
    }
    if (command.package && (exitCode == restartRequiredCode || exitCode == restartStartedCode)) {
        return SetupResult::restartRequired;
    }
    return SetupResult::failed;
}

} // namespace updater
