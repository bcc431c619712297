#pragma once

// Log lines as the tests read them back from a file or a standard stream.

#include "flog/detail/line_format.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// How a line ends in a file or standard stream written in text mode: the
// Windows runtime stores every "\n" as CR LF.
#if defined(_WIN32)
inline constexpr char lineEnd[] = "\r\n";
#else
inline constexpr char lineEnd[] = "\n";
#endif

// The lines of a text written in text mode, without their ends. Each line has
// to end the way the platform writes it, the last one too.
inline std::vector<std::string> textLines(const QByteArray &text, const char *what)
{
    std::vector<std::string> lines;
    std::string_view rest(text.constData(), static_cast<std::size_t>(text.size()));
    while (!rest.empty()) {
        const std::size_t feed = rest.find('\n');
        if (feed == std::string_view::npos) {
            ADD_FAILURE() << what << ": the last line is not complete: " << rest.substr(0, 200);
            lines.emplace_back(rest);
            break;
        }
        std::string_view line = rest.substr(0, feed + 1);
        rest.remove_prefix(feed + 1);
        if (line.ends_with(lineEnd)) {
            line.remove_suffix(std::string_view(lineEnd).size());
        } else {
            ADD_FAILURE() << what << ": line without the platform's line end: " << line.substr(0, 200);
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
    }
    return lines;
}

// Columns of a line, as the formatter lays them out: the level tag, the
// timestamp in brackets, one space, then the message padded to its field.
inline constexpr auto timestampEnd = static_cast<qsizetype>(flog::detail::tag_size + flog::detail::timestamp_size);
inline constexpr auto messageColumn = static_cast<qsizetype>(flog::detail::message_start);

// A line without its timestamp, the one part that changes from run to run.
inline std::string withoutTime(const std::string &line)
{
    const auto end = static_cast<std::size_t>(timestampEnd);
    EXPECT_GE(line.size(), end) << line;
    EXPECT_EQ(line.substr(4, 1), "[") << line;
    EXPECT_EQ(line.substr(end - 1, 1), "]") << line;
    return line.size() < end ? line : line.substr(0, 4) + line.substr(end);
}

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
        const qsizetype fields = line.indexOf(u" func=", timestampEnd);
        if (!shape.match(line).hasMatch() || fields < 0) {
            if (others != nullptr) {
                others->append(line);
            } else {
                ADD_FAILURE() << what << ": broken line: " << line.left(200).toStdString();
            }
            continue;
        }
        QString message = line.mid(messageColumn, fields - messageColumn);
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

} // namespace test_support
