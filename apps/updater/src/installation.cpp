#include "installation.h"

#include "relocation.h"

#include "platform/file_identity.h"
#include "platform/processes.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <utility>
#include <vector>

namespace updater {

namespace {

std::optional<platform::file_identity> identityOf(const QString &program)
{
    platform::result<platform::file_identity> identity = platform::read_file_identity(program.toStdString());
    if (!identity) {
        return std::nullopt;
    }
    return std::move(*identity);
}

QString versionOf(const std::optional<platform::file_identity> &identity)
{
    return identity ? QString::fromStdString(identity->version) : QString();
}

// A path as compared here: absolute, '/' form, without "." and "..".
QString cleanPath(const QString &path)
{
    return QDir::cleanPath(QDir(QDir::fromNativeSeparators(path)).absolutePath());
}

} // namespace

QString applicationProgram(const QStringList &relaunch, const QString &folder)
{
    if (relaunch.isEmpty() || relaunch.first().isEmpty()) {
        return {};
    }
    const QString program = applicationPathFrom(folder, relaunch.first());
    if (QDir::isRelativePath(program)) {
        return QStandardPaths::findExecutable(program);
    }
    // The system's start adds ".exe" to a name without an extension.
    if (!QFileInfo::exists(program) && QFileInfo::exists(program + QStringLiteral(".exe"))) {
        return program + QStringLiteral(".exe");
    }
    return program;
}

QString applicationFolder(const QString &program, const QString &updaterFolder)
{
    return program.isEmpty() ? updaterFolder : QFileInfo(program).absolutePath();
}

QList<utils::RunningProgram> processesIn(const QString &folder, std::int64_t ownPid, const QString &ownProgram)
{
    if (folder.isEmpty()) {
        return {};
    }
    const platform::result<std::vector<platform::running_process>> listed = platform::list_processes();
    if (!listed) {
        return {};
    }
    const Qt::CaseSensitivity sensitivity = platform::file_names_ignore_case ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // The system gives a program's path with its links resolved.
    QStringList folders{cleanPath(folder), QFileInfo(folder).canonicalFilePath()};
    folders.removeAll(QString());
    const QString own = cleanPath(ownProgram);
    QList<utils::RunningProgram> found;
    for (const platform::running_process &process : *listed) {
        const QString program = cleanPath(QString::fromStdString(process.utf8_program));
        const QFileInfo file(program);
        const bool inFolder = std::ranges::any_of(
            folders, [&](const QString &candidate) { return file.path().compare(candidate, sensitivity) == 0; });
        if (!inFolder || static_cast<std::int64_t>(process.pid) == ownPid || program.compare(own, sensitivity) == 0) {
            continue;
        }
        found.append({file.fileName(), static_cast<std::int64_t>(process.pid)});
    }
    std::ranges::sort(found, {}, &utils::RunningProgram::pid);
    return found;
}

QStringList processNames(const QList<utils::RunningProgram> &processes)
{
    QStringList names;
    for (const utils::RunningProgram &process : processes) {
        names.append(QStringLiteral("%1 (%2)").arg(process.name).arg(process.pid));
    }
    return names;
}

ProgramCheck::ProgramCheck(QString program)
    : path(std::move(program))
{
}

void ProgramCheck::takeBefore()
{
    if (path.isEmpty() || tookBefore) {
        return;
    }
    before = identityOf(path);
    tookBefore = true;
}

void ProgramCheck::takeAfter()
{
    if (path.isEmpty()) {
        return;
    }
    after = identityOf(path);
    tookAfter = true;
    if (!tookBefore) {
        before = after;
        tookBefore = true;
    }
}

std::optional<bool> ProgramCheck::changed() const
{
    if (!tookAfter || (!before && !after)) {
        return std::nullopt;
    }
    return before != after;
}

QString ProgramCheck::versionBefore() const
{
    return versionOf(before);
}

QString ProgramCheck::versionAfter() const
{
    return versionOf(after);
}

} // namespace updater
