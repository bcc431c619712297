#pragma once

// What updater_test_child wrote down about how it was started, and waiting for
// a detached child to get to it.

#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>

struct ChildRecord {
    QStringList arguments;
    quint64 blocked = 0;
    quint64 ignored = 0;
    quint64 caught = 0;
    qint64 parent = 0;
};

// The record of a child program started as program, once it has written it.
inline std::optional<ChildRecord> readRecord(const QString &program)
{
    QFile file(program + QStringLiteral(".record"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    ChildRecord record;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).chopped(1);
        const qsizetype equals = line.indexOf(u'=');
        const QString key = line.left(equals);
        const QString value = line.mid(equals + 1);
        if (key == u"arg") {
            record.arguments.append(value);
        } else if (key == u"SigBlk") {
            record.blocked = value.toULongLong(nullptr, 16);
        } else if (key == u"SigIgn") {
            record.ignored = value.toULongLong(nullptr, 16);
        } else if (key == u"SigCgt") {
            record.caught = value.toULongLong(nullptr, 16);
        } else if (key == u"ppid") {
            record.parent = value.toLongLong();
        }
    }
    return record;
}

// A detached program gets to its work after the updater may have ended.
inline bool waitFor(const std::function<bool()> &condition)
{
    const QDeadlineTimer deadline(std::chrono::seconds(30));
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

inline std::optional<ChildRecord> waitForRecord(const QString &program)
{
    waitFor([&program] { return QFile::exists(program + QStringLiteral(".record")); });
    return readRecord(program);
}

inline bool seesDefaultSigpipe(const ChildRecord &record)
{
    const quint64 bit = quint64{1} << (SIGPIPE - 1);
    return (record.blocked & bit) == 0 && (record.ignored & bit) == 0 && (record.caught & bit) == 0;
}
