#pragma once

// What a test child program (updater_test_child, windows_test_child) wrote
// down about how it was started, and waiting for a detached child to get to it.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>

struct ChildRecord {
    QStringList arguments;
    // The same, byte for byte as the child wrote them (UTF-8 on Windows).
    QList<QByteArray> rawArguments;
    // Only where the child writes it down (windows_test_child).
    QString workingDirectory;
    // The variables that the updater sets for the application it starts
    // again; empty when not set (updater_test_child).
    QString updateOutcome;
    QString updateLaunchId;
    QString updateReason;
#if !defined(_WIN32)
    // Signal dispositions and the parent process id: only Linux shows them
    // to a child.
    quint64 blocked = 0;
    quint64 ignored = 0;
    quint64 caught = 0;
    qint64 parent = 0;
#endif
    // What its descriptors beyond the standard three lead to (updater_test_child;
    // Windows: the handle that UPDATER_TEST_CHILD_HANDLE names, when it leads to a file).
    QStringList descriptors;
};

// The record of a child program started as program, once it has written it.
inline std::optional<ChildRecord> readRecord(const QString &program)
{
    QFile file(program + QStringLiteral(".record"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    ChildRecord record;
    const QByteArray text = file.readAll();
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) {
            continue;
        }
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        if (key == "arg") {
            record.rawArguments.append(value);
            record.arguments.append(QString::fromUtf8(value));
        } else if (key == "cwd") {
            record.workingDirectory = QString::fromUtf8(value);
        } else if (key == "CORVENTA_UPDATE_OUTCOME") {
            record.updateOutcome = QString::fromUtf8(value);
        } else if (key == "CORVENTA_UPDATE_LAUNCHID") {
            record.updateLaunchId = QString::fromUtf8(value);
        } else if (key == "CORVENTA_UPDATE_REASON") {
            record.updateReason = QString::fromUtf8(value);
        } else if (key == "fd") {
            record.descriptors.append(QString::fromUtf8(value));
        }
#if !defined(_WIN32)
        else if (key == "SigBlk") {
            record.blocked = value.toULongLong(nullptr, 16);
        } else if (key == "SigIgn") {
            record.ignored = value.toULongLong(nullptr, 16);
        } else if (key == "SigCgt") {
            record.caught = value.toULongLong(nullptr, 16);
        } else if (key == "ppid") {
            record.parent = value.toLongLong();
        }
#endif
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

// The record is renamed into place whole, but under Wine it may not open
// at once once it is there: wait until it can be read.
inline std::optional<ChildRecord> waitForRecord(const QString &program)
{
    std::optional<ChildRecord> record;
    waitFor([&] { return (record = readRecord(program)).has_value(); });
    return record;
}

#if !defined(_WIN32)
inline bool seesDefaultSigpipe(const ChildRecord &record)
{
    const quint64 bit = quint64{1} << (SIGPIPE - 1);
    return (record.blocked & bit) == 0 && (record.ignored & bit) == 0 && (record.caught & bit) == 0;
}
#endif

namespace test_support {

// The path of a program called name in folder: Windows finds programs by
// their ".exe".
inline QString programPath(const QString &folder, const QString &name)
{
#if defined(_WIN32)
    return folder + u'/' + name + QStringLiteral(".exe");
#else
    return folder + u'/' + name;
#endif
}

// Places the program source as name in folder and returns its path. Windows
// gets a copy: a link made by the framework there is a shortcut file, which
// no process can start.
inline QString placeProgram(const QString &source, const QString &folder, const QString &name)
{
    const QString path = programPath(folder, name);
#if defined(_WIN32)
    const bool placed = QFile::copy(source, path);
#else
    const bool placed = QFile::link(source, path);
#endif
    return placed ? path : QString();
}

} // namespace test_support
