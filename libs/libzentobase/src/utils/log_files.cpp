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

#if !defined(Q_OS_WIN)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

constexpr qint64 msecsPerDay = 24 * 60 * 60 * 1000;

// Last modification times of the files of one folder, in milliseconds since
// 1970-01-01 00:00:00 UTC. The framework's time would cost a conversion to
// local time and back for every file in the folder. On Windows the directory
// read has brought the time along; the framework takes a time of 0 (as archives
// and reproducible builds set it) for none, which the file system still has.
// Elsewhere the time is read relative to the open folder, which spares the
// walk along the whole path for every file.
class ModificationTimes {
public:
    explicit ModificationTimes([[maybe_unused]] const QString &directory)
#if !defined(Q_OS_WIN)
        : m_folder(::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
#endif
    {
    }

    ~ModificationTimes()
    {
#if !defined(Q_OS_WIN)
        if (m_folder >= 0) {
            ::close(m_folder);
        }
#endif
    }

    ModificationTimes(const ModificationTimes &) = delete;
    ModificationTimes &operator=(const ModificationTimes &) = delete;

    std::optional<qint64> of(const QFileInfo &file) const
    {
#if defined(Q_OS_WIN)
        if (const QDateTime framework = file.lastModified(); framework.isValid()) {
            return framework.toMSecsSinceEpoch();
        }
        std::error_code error;
        const auto stamp =
            std::filesystem::last_write_time(std::filesystem::path(file.filePath().toStdWString()), error);
        if (error) {
            return std::nullopt;
        }
        return std::chrono::floor<std::chrono::milliseconds>(
                   std::filesystem::file_time_type::clock::to_sys(stamp).time_since_epoch())
            .count();
#else
        struct stat status {};
        const bool read = m_folder >= 0
                              ? ::fstatat(m_folder, QFile::encodeName(file.fileName()).constData(), &status, 0) == 0
                              : ::stat(QFile::encodeName(file.filePath()).constData(), &status) == 0;
        if (!read) {
            return std::nullopt;
        }
        // Floored like the framework's times, also before 1970.
        const auto since_epoch =
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
        return std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
#endif
    }

private:
#if !defined(Q_OS_WIN)
    int m_folder;
#endif
};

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

bool isLogFileName(QStringView name)
{
    // What the wildcard "*.log" matches in any letter case. No character but
    // the ASCII letters folds to 'l', 'o' or 'g', so ASCII is compared alone,
    // without the framework's case folding and the tables it would load.
    if (name.size() < 4) {
        return false;
    }
    const QStringView suffix = name.last(4);
    const auto lower = [](QChar c) { return c.unicode() | 0x20; };
    return suffix[0] == u'.' && lower(suffix[1]) == u'l' && lower(suffix[2]) == u'o' && lower(suffix[3]) == u'g';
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
    // One pass over the folder that looks at each entry once; only the files
    // old enough to go are sorted.
    const qint64 today = utcDay(QDateTime::currentMSecsSinceEpoch());
    std::vector<std::pair<qint64, QFileInfo>> expired;
    const ModificationTimes times(directory);
    QDirIterator entries(directory, QDir::Files);
    while (entries.hasNext()) {
        entries.next();
        if (!isLogFileName(entries.fileName())) {
            continue;
        }
        const QFileInfo file = entries.fileInfo();
        // Calendar days in UTC. A file whose time cannot be read is left alone.
        if (const std::optional<qint64> lastModified = times.of(file);
            lastModified && today - utcDay(*lastModified) >= retentionDays) {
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
                                        << flog::field("lastModified",
                                                       QDateTime::fromMSecsSinceEpoch(lastModified, Qt::UTC));
        if (!QFile::remove(file.absoluteFilePath())) {
            FLOG_WARNING(flog::global_logger) << "unable to delete old log file"
                                              << flog::field("file", file.fileName());
        }
    }
}

} // namespace utils
