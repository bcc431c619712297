#include "utils/log_files.h"

#include "flog/call_site.h"
#include "flog/hooks.h"
#include "flog/output_hook.h"
#include "flog/qt.h"
#include "platform/platform.h"
#include "utils/build_identity.h"
#include "utils/launch_id.h"
#include "utils/redaction.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <algorithm>
#include <string_view>
#include <memory>
#include <optional>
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

constexpr qint64 msecsPerDay = 24 * 60 * 60 * 1000;

// The UTC calendar day of a time, counted from 1970-01-01.
qint64 utcDay(qint64 msecsSinceEpoch)
{
    return msecsSinceEpoch / msecsPerDay - (msecsSinceEpoch % msecsPerDay < 0 ? 1 : 0);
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

namespace {

// What the wildcard "*.log" matches in any letter case. No character but the
// ASCII letters folds to 'l', 'o' or 'g', and UTF-8 holds ASCII as itself, so
// the last four units are compared alone, without the framework's case folding
// and the tables it would load.
template <typename Text>
bool endsWithLogSuffix(Text name)
{
    if (name.size() < 4) {
        return false;
    }
    const auto lower = [](auto c) { return static_cast<char16_t>(c) | 0x20; };
    const auto suffix = name.substr(name.size() - 4);
    return suffix[0] == '.' && lower(suffix[1]) == u'l' && lower(suffix[2]) == u'o' && lower(suffix[3]) == u'g';
}

} // namespace

bool isLogFileName(QStringView name)
{
    return endsWithLogSuffix(std::u16string_view(name.utf16(), static_cast<std::size_t>(name.size())));
}

bool isLogFileName(std::string_view utf8Name)
{
    return endsWithLogSuffix(utf8Name);
}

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
    // One read of the folder; only the files old enough to go are sorted.
    const std::optional<std::vector<platform::listed_file>> files =
        platform::list_files(directory.toStdString(), [](std::string_view name) { return isLogFileName(name); });
    if (!files) {
        FLOG_WARNING(flog::global_logger) << "unable to list log files"
                                          << flog::field("directory", anonymizeUserPath(directory));
        return;
    }
    const qint64 today = utcDay(QDateTime::currentMSecsSinceEpoch());
    std::vector<std::pair<qint64, QString>> expired;
    for (const platform::listed_file &file : *files) {
        // Calendar days in UTC.
        if (today - utcDay(file.modified_ms) >= retentionDays) {
            expired.emplace_back(file.modified_ms, QString::fromStdString(file.utf8_name));
        }
    }
    // Oldest first; files of the same time by name from the end of the alphabet,
    // the order of the framework's reversed time-sorted listing.
    std::sort(expired.begin(), expired.end(), [](const auto &left, const auto &right) {
        return left.first != right.first ? left.first < right.first : left.second > right.second;
    });

    const QDir folder(directory);
    for (const auto &[lastModified, name] : expired) {
        FLOG_DEBUG(flog::global_logger) << "removing old log file" << flog::field("file", name)
                                        << flog::field("lastModified",
                                                       QDateTime::fromMSecsSinceEpoch(lastModified, Qt::UTC));
        if (!QFile::remove(folder.filePath(name))) {
            FLOG_WARNING(flog::global_logger) << "unable to delete old log file" << flog::field("file", name);
        }
    }
}

} // namespace utils
