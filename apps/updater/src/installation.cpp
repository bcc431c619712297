#include "installation.h"

#include "relocation.h"

#include "platform/file_identity.h"
#include "platform/processes.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <utility>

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

// The forms under which a path in folder may come back from the system: as
// written and with its links resolved, in '/' form and with a '/' at the end.
QStringList folderForms(const QString &folder)
{
    QStringList forms;
    for (const QString &form : {QDir::cleanPath(QDir(folder).absolutePath()), QFileInfo(folder).canonicalFilePath()}) {
        if (!form.isEmpty()) {
            forms.append(form.endsWith(u'/') ? form : form + u'/');
        }
    }
    forms.removeDuplicates();
    return forms;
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
    if (!QFileInfo::exists(program)
        && QFileInfo::exists(program + QStringLiteral(".exe"))) {
        return program + QStringLiteral(".exe");
    }
    return program;
}

QString applicationFolder(const QString &program, const QString &updaterFolder)
{
    return program.isEmpty() ? updaterFolder : QFileInfo(program).absolutePath();
}

std::vector<ProcessInUse> processesIn(const QString &folder, std::int64_t ownPid)
{
    const platform::result<std::vector<platform::running_process>> listed = platform::list_processes();
    if (!listed || folder.isEmpty()) {
        return {};
    }
    const Qt::CaseSensitivity sensitivity =
        platform::file_names_ignore_case ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QStringList forms = folderForms(folder);
    std::vector<ProcessInUse> found;
    for (const platform::running_process &process : *listed) {
        if (static_cast<std::int64_t>(process.pid) == ownPid) {
            continue;
        }
        const QString program = QDir::cleanPath(QDir::fromNativeSeparators(QString::fromStdString(process.utf8_program)));
        const bool inside = std::ranges::any_of(forms, [&](const QString &form) {
            return program.startsWith(form, sensitivity);
        });
        if (inside) {
            found.push_back({QFileInfo(program).fileName(), static_cast<std::int64_t>(process.pid)});
        }
    }
    std::ranges::sort(found, {}, &ProcessInUse::pid);
    return found;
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
