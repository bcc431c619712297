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
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <memory>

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
    if (!QDir().mkpath(directory)) {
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
    const QFileInfoList files = QDir(directory).entryInfoList({QStringLiteral("*.log")}, QDir::Files,
                                                              QDir::Time | QDir::Reversed);
    const QDate today = QDateTime::currentDateTimeUtc().date();
    for (const QFileInfo &file : files) {
        const QDateTime lastModified = file.lastModified().toUTC();
        // Calendar days in UTC; an unreadable time gives an invalid date and age 0.
        if (lastModified.date().daysTo(today) < retentionDays) {
            break; // the rest are younger still
        }
        FLOG_DEBUG(flog::global_logger) << "removing old log file" << flog::field("file", file.fileName())
                                        << flog::field("lastModified", lastModified);
        if (!QFile::remove(file.absoluteFilePath())) {
            FLOG_WARNING(flog::global_logger) << "unable to delete old log file"
                                              << flog::field("file", file.fileName());
        }
    }
}

} // namespace utils
