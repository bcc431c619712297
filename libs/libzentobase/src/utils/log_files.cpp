#include "utils/log_files.h"
#include "utils/logs_folder.h"

#include "flog/call_site.h"
#include "flog/hooks.h"
#include "flog/logger.h"
#include "flog/qt.h"
#include "platform/files.h"
#include "utils/build_identity.h"
#include "utils/launch_id.h"
#include "utils/redaction.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace utils {

namespace {

constexpr qint64 retentionDays = 90;

// The longest launch id that a file name carries whole, in characters, and
// how much of a longer one it keeps before the digest: a name stays far below
// the 255 bytes (Linux) or UTF-16 units (Windows) that a file name may have.
constexpr qsizetype longestIdInName = 41;
constexpr qsizetype keptOfLongId = 32;

// Whether a character may stand in a file name on every system without
// changing what the name looks like or where it leads: letters, marks,
// digits, punctuation, symbols and the plain space, but none of the
// characters that Windows refuses or that separate folders.
bool safeInFileName(char32_t c)
{
    static constexpr std::u32string_view forbidden = U"/\\:*?\"<>|";
    if (c == U' ') {
        return true;
    }
    if (forbidden.find(c) != std::u32string_view::npos) {
        return false;
    }
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format: // bidirectional controls among them
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

// The launch id arrives from the command line: keep it from naming another
// folder, from a name that Windows or Linux refuses or that is too long, and
// from characters that make a name look like another. Every other character
// becomes "_"; a long id keeps its beginning, followed by "-" and the start of
// the SHA-256 of the whole id, so that long ids alike at the start still get
// names of their own. An id that the log would hide (a secret, a user name) is
// named by the start of its SHA-256 alone, as the file name is logged too.
QString fileNameLaunchId(const std::string &id)
{
    const QString text = QString::fromStdString(id);
    if (redactValue(text) != text) {
        const QByteArray digest = QCryptographicHash::hash(QByteArrayView(id.data(), static_cast<qsizetype>(id.size())),
                                                           QCryptographicHash::Sha256);
        return QString::fromLatin1(digest.left(8).toHex());
    }
    const QList<uint> characters = text.toUcs4();
    QString result;
    result.reserve(std::min(characters.size(), longestIdInName) + 1);
    const qsizetype kept = characters.size() > longestIdInName ? keptOfLongId : characters.size();
    for (qsizetype i = 0; i < kept; ++i) {
        const char32_t c = characters[i];
        if (safeInFileName(c)) {
            result += QString::fromUcs4(&c, 1);
        } else {
            result += u'_';
        }
    }
    if (kept < characters.size()) {
        const QByteArray digest = QCryptographicHash::hash(QByteArrayView(id.data(), static_cast<qsizetype>(id.size())),
                                                           QCryptographicHash::Sha256);
        result += u'-' + QString::fromLatin1(digest.left(4).toHex());
    }
    return result;
}

constexpr qint64 msecsPerDay = 24 * 60 * 60 * 1000;

// The UTC calendar day of a time, counted from 1970-01-01.
qint64 utcDay(qint64 msecsSinceEpoch)
{
    return msecsSinceEpoch / msecsPerDay - (msecsSinceEpoch % msecsPerDay < 0 ? 1 : 0);
}

// Where the framework puts the user's data, absolute; the current folder
// when the system names none.
QString dataLocation()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).absolutePath();
}

// The data location held, its missing folders made the user's alone (Linux
// 0700 whatever the umask; Windows with the rights inherited from the
// profile). Folders that were there already keep their modes.
platform::result<platform::folder_handle> openDataLocation()
{
    QStringList missing;
    QString path = dataLocation();
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path) {
            break;
        }
        missing.prepend(QFileInfo(path).fileName());
        path = parent;
    }
    platform::result<platform::folder_handle> folder = platform::open_folder(path.toStdString());
    for (const QString &name : missing) {
        if (!folder) {
            break;
        }
        folder = platform::open_private_folder(*folder, name.toStdString());
    }
    return folder;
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
    return QDir(dataLocation()).absoluteFilePath(productName());
}

QString fileNameLaunchId()
{
    return fileNameLaunchId(launchId);
}

QString logFileStamp()
{
    // "yyyyMMdd-HHmm" in ASCII digits, without the cost of the locale's
    // date formatting at every start.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    return QString::asprintf("%04d%02d%02d-%02d%02d-", date.year(), date.month(), date.day(), time.hour(),
                             time.minute())
           + fileNameLaunchId(launchId);
}

QString logFilePath(const QString &name)
{
    const QString prefix = name.isEmpty() ? QCoreApplication::applicationName() : name;
    const QString fileName = prefix + u'-' + logFileStamp() + QStringLiteral(".log");
    const QDir logs(QDir(dataDirectory()).absoluteFilePath(QStringLiteral("logs")));
    return logs.absoluteFilePath(fileName);
}

platform::result<platform::folder_handle> openDataFolder()
{
    const platform::result<platform::folder_handle> location = openDataLocation();
    if (!location) {
        return platform::failure{location.error()};
    }
    return platform::open_private_folder(*location, productName().toStdString());
}

platform::result<platform::folder_handle> openExistingDataFolder()
{
    const platform::result<platform::folder_handle> location = platform::open_folder(dataLocation().toStdString());
    if (!location) {
        return platform::failure{location.error()};
    }
    return platform::open_existing_folder(*location, productName().toStdString());
}

platform::result<platform::folder_handle> openLogsFolder()
{
    const platform::result<platform::folder_handle> data = openDataFolder();
    if (!data) {
        return platform::failure{data.error()};
    }
    return platform::open_private_folder(*data, "logs");
}

// Outside the unnamed namespace, so that its entries name it as the public one.
static void cleanupOldLogFiles(const platform::folder_handle &folder, const QString &directory)
{
    // One read of the folder; only the files old enough to go are sorted.
    const platform::result<std::vector<platform::listed_file>> files =
        platform::list_files(folder, [](std::string_view name) { return isLogFileName(name); });
    if (!files) {
        FLOG_WARNING(flog::global_logger) << "unable to list log files"
                                          << flog::field("directory", anonymizeUserPath(directory))
                                          << flog::field("error", platform::system_error_text(files.error()));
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

    for (const auto &[lastModified, name] : expired) {
        FLOG_DEBUG(flog::global_logger) << "removing old log file" << flog::field("file", redactValue(name))
                                        << flog::field("lastModified",
                                                       QDateTime::fromMSecsSinceEpoch(lastModified, Qt::UTC));
        if (!platform::remove_file(folder, name.toStdString())) {
            FLOG_WARNING(flog::global_logger) << "unable to delete old log file"
                                              << flog::field("file", redactValue(name));
        }
    }
}

QString createAndAddFileOutputHook(flog::logger &logger, const QString &name)
{
    const QString path = logFilePath(name);
    const QString directory = QFileInfo(path).absolutePath();
    const platform::result<platform::folder_handle> logs = openLogsFolder();
    if (!logs) {
        FLOG_ERROR(flog::global_logger) << "Failed to create logs directory"
                                        << flog::field("directory", anonymizeUserPath(directory))
                                        << flog::field("error", platform::system_error_text(logs.error()));
        return {};
    }

    bool added = false;
    const std::string fileName = QFileInfo(path).fileName().toStdString();
    if (const platform::result<int> file = platform::open_log_file(*logs, fileName); !file) {
        FLOG_ERROR(flog::global_logger) << "Failed to add FileOutputHook"
                                        << flog::field("filepath", anonymizeUserPath(path))
                                        << flog::field("error", platform::system_error_text(file.error()));
    } else {
        try {
            logger.add_hook(std::make_unique<flog::file_hook>(*file, logs->utf8_path() + '/' + fileName));
            added = true;
        } catch (const std::exception &error) {
            // Out of memory: the file is closed with the hook that was not made.
            FLOG_ERROR(flog::global_logger) << "Failed to add FileOutputHook"
                                            << flog::field("filepath", anonymizeUserPath(path))
                                            << flog::field("error", error.what());
        }
    }

    cleanupOldLogFiles(*logs, directory);
    return added ? path : QString();
}

void cleanupOldLogFiles(const QString &directory)
{
    const platform::result<platform::folder_handle> folder = platform::open_folder(directory.toStdString());
    if (!folder) {
        FLOG_WARNING(flog::global_logger) << "unable to list log files"
                                          << flog::field("directory", anonymizeUserPath(directory))
                                          << flog::field("error", platform::system_error_text(folder.error()));
        return;
    }
    cleanupOldLogFiles(*folder, directory);
}

} // namespace utils
