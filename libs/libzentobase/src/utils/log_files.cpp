#include "utils/log_files.h"

#include "flog/call_site.h"
#include "flog/hooks.h"
#include "flog/output_hook.h"
#include "flog/qt.h"
#include "utils/build_identity.h"
#include "utils/launch_id.h"
#include "utils/redaction.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace utils {

namespace {

constexpr qint64 retentionDays = 90;

// The launch id arrives from the command line: keep it from naming another
// directory or a name that Windows or Linux refuses.
QString fileNameSafe(QString text)
{
    static constexpr QStringView forbidden = u"/\\:*?\"<>|";
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || forbidden.contains(c)) {
            c = u'_';
        }
    }
    return text;
}

// The framework takes a modification time of 0 (1970-01-01 00:00:00 UTC, as
// archives and reproducible builds set it) for none; the file system has it.
std::optional<QDateTime> modificationTimeUtc(const QFileInfo &file)
{
    const QDateTime framework = file.lastModified().toUTC();
    if (framework.isValid()) {
        return framework;
    }
    std::error_code error;
    const auto stamp = std::filesystem::last_write_time(std::filesystem::path(file.filePath().toStdU16String()), error);
    if (error) {
        return std::nullopt;
    }
    const auto since_epoch = std::chrono::floor<std::chrono::milliseconds>(
        std::filesystem::file_time_type::clock::to_sys(stamp).time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(since_epoch.count(), Qt::UTC);
}

// Like QDir::mkpath, but the folders it makes are the user's alone (0700 on
// Linux whatever the umask; Windows keeps the rights inherited from the
// profile). Folders that were there already keep their modes.
bool makePrivatePath(const QString &directory)
{
    QStringList missing;
    for (QString path = QDir::cleanPath(QDir(directory).absolutePath()); !QFileInfo::exists(path);) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path) {
            break;
        }
        path = parent;
    }
    for (const QString &path : missing) {
#if defined(Q_OS_WIN)
        // Given permissions, the framework would write an access list of its
        // own instead of the one the folder inherits from the profile.
        const bool made = QDir().mkdir(path);
#else
        // Made with the owner's bits only (the umask can take more away, not
        // add), so that a new folder is never open to others, not even until
        // its mode is set.
        constexpr QFileDevice::Permissions ownerOnly =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        const bool made = QDir().mkdir(path, ownerOnly);
        if (made) {
            QFile::setPermissions(path, ownerOnly);
        }
#endif
        // Another run may have made it meanwhile; it stays as that run left it.
        if (!made && !QFileInfo(path).isDir()) {
            return false;
        }
    }
    return QFileInfo(directory).isDir();
}

} // namespace

QString dataDirectory()
{
    const QDir location(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    return location.absoluteFilePath(productName());
}

QString logFileStamp()
{
    const QString time = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmm"));
    const QString id = fileNameSafe(QString::fromStdString(launchId));
    return QStringLiteral("%1-%2").arg(time, id);
}

QString logFilePath(const QString &name)
{
    const QString prefix = name.isEmpty() ? QCoreApplication::applicationName() : name;
    const QString fileName = prefix + u'-' + logFileStamp() + QStringLiteral(".log");
    const QDir logs(QDir(dataDirectory()).absoluteFilePath(QStringLiteral("logs")));
    return logs.absoluteFilePath(fileName);
}

void createAndAddFileOutputHook(flog::logger &logger, const QString &name)
{
    const QString path = logFilePath(name);
    const QString directory = QFileInfo(path).absolutePath();
    if (!makePrivatePath(directory)) {
        FLOG_ERROR(flog::global_logger) << "Failed to create logs directory"
                                        << flog::field("directory", anonymizeUserPath(directory));
        return;
    }

    try {
        logger.add_hook(std::make_unique<flog::file_hook>(path.toStdString()));
    } catch (...) {
        // The hook's own message names the path in clear, so only ours is logged.
        FLOG_ERROR(flog::global_logger) << "Failed to add FileOutputHook"
                                        << flog::field("filepath", anonymizeUserPath(path));
    }

    cleanupOldLogFiles(directory);
}

void cleanupOldLogFiles(const QString &directory)
{
    if (const QFileInfo folder(directory); !folder.isDir() || !folder.isReadable()) {
        FLOG_WARNING(flog::global_logger) << "unable to list log files"
                                          << flog::field("directory", anonymizeUserPath(directory));
        return;
    }
    // One pass over the folder; only the files old enough to go are sorted.
    const QDate today = QDateTime::currentDateTimeUtc().date();
    std::vector<std::pair<QDateTime, QFileInfo>> expired;
    QDirIterator entries(directory, {QStringLiteral("*.log")}, QDir::Files);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo file = entries.fileInfo();
        const std::optional<QDateTime> lastModified = modificationTimeUtc(file);
        // Calendar days in UTC. A file whose time cannot be read is left alone.
        if (lastModified && lastModified->date().daysTo(today) >= retentionDays) {
            expired.emplace_back(*lastModified, file);
        }
    }
    // Oldest first; files of the same time by name from the end of the alphabet,
    // the order of the framework's reversed time-sorted listing.
    std::sort(expired.begin(), expired.end(), [](const auto &left, const auto &right) {
        return left.first != right.first ? left.first < right.first
                                         : left.second.fileName() > right.second.fileName();
    });

    for (const auto &[lastModified, file] : expired) {
        FLOG_DEBUG(flog::global_logger) << "removing old log file" << flog::field("file", file.fileName())
                                        << flog::field("lastModified", lastModified);
        if (!QFile::remove(file.absoluteFilePath())) {
            FLOG_WARNING(flog::global_logger) << "unable to delete old log file"
                                              << flog::field("file", file.fileName());
        }
    }
}

} // namespace utils
