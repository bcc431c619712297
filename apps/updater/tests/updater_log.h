#pragma once

// The updater's log as the tests that run the real binary read it: the
// messages of its entries and a reader for its lines.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace updater_log {

// Messages of the entries that a run writes.
inline constexpr const char *overwriting = "overwriting launch id";
inline constexpr const char *starting = "updater app starting";
inline constexpr const char *noSetup = "no setup program filename was given";
inline constexpr const char *status = "updater status";
inline constexpr const char *launching = "launching setup process";
inline constexpr const char *setupOk = "setup finished correctly";
inline constexpr const char *setupExitCode = "setup process did not finish correctly";
inline constexpr const char *setupFailed = "setup process failed";
inline constexpr const char *setupCrashed = "setup process crashed";
inline constexpr const char *updateFailed = "failed to apply update";
inline constexpr const char *updateOk = "update finished successfully";
inline constexpr const char *relaunched = "relaunched corventa successfully";
inline constexpr const char *relaunchFailed = "failed to relaunch corventa";
inline constexpr const char *noRelaunch = "no relaunch arguments given, will simply quit";
inline constexpr const char *exited = "exited updater app loop";
inline constexpr const char *noLogsDirectory = "Failed to create logs directory";
inline constexpr const char *noLogFile = "Failed to add FileOutputHook";
inline constexpr const char *removing = "removing old log file";
inline constexpr const char *cannotRemove = "unable to delete old log file";

struct LogLine {
    QString tag;
    // Without the fill that pads it.
    QString message;
    // From "func" on.
    QString fields;
};

// Every log line of a text, each checked to be whole: a level tag, the
// timestamp, the message, the fields from "func" on. Lines that are not log
// lines go to others, or fail the test without it.
inline std::vector<LogLine> parseLines(const QByteArray &text, const char *what, QStringList *others = nullptr)
{
    static const QRegularExpression shape(
        QStringLiteral(R"(^(DEBU|INFO|WARN|ERRO|CRIT)\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )"));
    std::vector<LogLine> lines;
    for (const QByteArray &raw : text.split('\n')) {
        if (raw.isEmpty()) {
            continue;
        }
        const QString line = QString::fromUtf8(raw);
        const qsizetype fields = line.indexOf(u" func=", 29);
        if (!shape.match(line).hasMatch() || fields < 0) {
            if (others != nullptr) {
                others->append(line);
            } else {
                ADD_FAILURE() << what << ": broken line: " << line.left(200).toStdString();
            }
            continue;
        }
        QString message = line.mid(30, fields - 30);
        while (message.endsWith(u' ')) {
            message.chop(1);
        }
        lines.push_back({line.left(4), message, line.mid(fields + 1)});
    }
    return lines;
}

inline std::vector<std::string> messagesOf(const std::vector<LogLine> &lines)
{
    std::vector<std::string> result;
    for (const LogLine &line : lines) {
        result.push_back(line.message.toStdString());
    }
    return result;
}

// The fields of the nth entry with this message.
inline QString fieldsOf(const std::vector<LogLine> &lines, const char *message, int nth = 0)
{
    for (const LogLine &line : lines) {
        if (line.message == QLatin1String(message) && nth-- == 0) {
            return line.fields;
        }
    }
    ADD_FAILURE() << "no entry " << message;
    return {};
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace updater_log
