#pragma once

// Placement of the per-run log files and removal of old ones.

#include <QString>
#include <QStringView>

#include <string_view>

namespace flog {
class logger;
}

namespace utils {

// The product's folder in the user's generic data location.
QString dataDirectory();
// Local "yyyyMMdd-HHmm", "-", the launch id (made safe for a file name).
QString logFileStamp();
// The launch id as the log file names carry it: made safe for a file name,
// and a long one shortened (at most 41 characters).
QString fileNameLaunchId();
// <data directory>/logs/<name or application name>-<stamp>.log
QString logFilePath(const QString &name);
// Creates the logs directory, adds a file hook for this run to the logger and
// removes old log files. Failures are logged, never thrown. Gives the log
// file's path, empty when no file could be opened.
QString createAndAddFileOutputHook(flog::logger &logger, const QString &name);
// Whether a file name (as a directory listing gives it) matches the wildcard
// "*.log" in any letter case, without the cost of a regular expression.
bool isLogFileName(QStringView name);
bool isLogFileName(std::string_view utf8Name);
// Removes "*.log" files of the directory last modified 90 or more days ago.
void cleanupOldLogFiles(const QString &directory);

} // namespace utils
