/*
 * Turns an installer kind or a .msi package into a silent setup command, writes that command as
 * one Windows command line and judges the exit code that comes back. SetupCommand links the steps:
 * setupCommand fills it, windowsArguments skips quoting for the indexes in its verbatim list, and
 * setupResult reads its package flag. Those indexes are positions in arguments, so an argument
 * inserted in front of them later would leave the wrong one unquoted.
 */
#include "installer.h"

#include <QDir>

#include <algorithm>
#include <iterator>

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
                          const QStringList &extraArguments, const QString &msiInstaller, CommandLineForm form)
{
    SetupCommand command;
    const QString log = QDir::toNativeSeparators(logPath);
    if (isInstallerPackage(setup, msiInstaller)) {
        // Quiet, and a restart is left to the user: the application is started
        // again right after.
        command.program = QDir::toNativeSeparators(msiInstaller);
        command.arguments = {QStringLiteral("/i"), QDir::toNativeSeparators(setup), QStringLiteral("/qn"),
                             QStringLiteral("/norestart")};
        if (!log.isEmpty()) {
            command.arguments += {QStringLiteral("/l*v"), log};
            command.logPath = logPath;
        }
        command.package = true;
        // The package branch returns before the switch on kind, so a "/D=" among these is not
        // moved and nothing is marked verbatim.
        command.arguments += extraArguments;
        return command;
    }
    command.program = QDir::toNativeSeparators(setup);
    QStringList extra = extraArguments;
    switch (kind) {
    case InstallerKind::inno:
        command.arguments = {QStringLiteral("/SILENT")};
        if (log.isEmpty()) {
            break;
        }
        command.logPath = logPath;
        if (form == CommandLineForm::windows) {
            // A Windows path holds no quote, so the quotes end the path.
            command.verbatim.append(command.arguments.size());
            // The index was taken before this append: with only "/SILENT" in the list it is 1, the
            // place this argument gets.
            command.arguments.append(QStringLiteral("/LOG=\"%1\"").arg(log));
        } else {
            command.arguments.append(QStringLiteral("/LOG=") + log);
        }
        break;
    case InstallerKind::nsis: {
        command.arguments = {QStringLiteral("/S")};
        // NSIS reads the folder from "/D=" to the end of its command line.
        const auto folder = std::find_if(extra.crbegin(), extra.crend(),
                                         [](const QString &argument) { return argument.startsWith(u"/D="); });
        if (folder != extra.crend()) {
            const QString last = *folder;
            // The distance to the reverse end is the forward index plus one: in {"/D=a", "/D=b",
            // "/X"} the match is "/D=b", so 2 - 1 = 1. The text is copied first because the
            // removal invalidates the iterator. An earlier "/D=" keeps its place.
            extra.removeAt(std::distance(folder, extra.crend()) - 1);
            extra.append(last);
            if (form == CommandLineForm::windows) {
                // The position of the last extra argument once the lists are joined below: one
                // switch and three extras give 1 + 3 - 1 = 3.
                command.verbatim.append(command.arguments.size() + extra.size() - 1);
            }
        }
        break;
    }
    }
    command.arguments += extra;
    return command;
}

QString windowsArguments(const QStringList &arguments)
{
    return windowsArguments(SetupCommand{.program = {}, .arguments = arguments, .verbatim = {}, .package = false, .logPath = {}});
}

QString windowsArguments(const SetupCommand &command)
{
    QString line;
    for (qsizetype i = 0; i < command.arguments.size(); ++i) {
        if (i > 0) {
            line += u' ';
        }
        const QString &argument = command.arguments.at(i);
        const bool quoted = argument.isEmpty()
                            || std::ranges::any_of(argument, [](QChar c) {
                                   return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'"';
                               });
        // Verbatim wins over the need for quotes: "/D=C:\My App" goes out bare despite its blank.
        if (command.verbatim.contains(i) || !quoted) {
            line += argument;
            continue;
        }
        // Each quote escaped, and the backslashes before a quote (also the
        // closing one) doubled.
        line += u'"';
        qsizetype backslashes = 0;
        for (const QChar c : argument) {
            if (c == u'\\') {
                ++backslashes;
                continue;
            }
            // Backslashes are held back until the next character is known: one before a quote
            // becomes 1 * 2 + 1 = 3, one before a letter stays single.
            line += QString(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
            backslashes = 0;
            line += c;
        }
        line += QString(backslashes * 2, u'\\');
        line += u'"';
    }
    return line;
}

SetupResult setupResult(const SetupCommand &command, int exitCode)
{
    if (exitCode == 0) {
        return SetupResult::succeeded;
    }
    // The same codes from a setup that is no package count as a failure.
    if (command.package && (exitCode == restartRequiredCode || exitCode == restartStartedCode)) {
        return SetupResult::restartRequired;
    }
    return SetupResult::failed;
}

} // namespace updater
