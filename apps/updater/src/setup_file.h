#pragma once

#include "platform/program_start.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <vector>

// The setup program held open from the check of its SHA-256 digest until the
// process started from it has ended: the program that runs is the file whose
// digest was taken, whatever is put at its path in the meantime.
class SetupFile {
public:
    // Opens the file and takes its digest right away.
    explicit SetupFile(const QString &path);
    ~SetupFile();
    SetupFile(const SetupFile &) = delete;
    SetupFile &operator=(const SetupFile &) = delete;

    // Lower-case hex; empty when the file cannot be read.
    const QString &digest() const { return sha256; }

    // Whether expected is 64 hex digits (either case) and equals the digest.
    bool matches(const QString &expected) const;

    // Starts process with arguments from the held file. Call at most once,
    // and keep this object until the process has ended.
    void start(QProcess &process, const QStringList &arguments);

private:
    QString path;
    platform::held_file file;
    QString sha256;
    bool script = false;
    // The argument vector of the exec in the child, made before the fork.
    std::vector<QByteArray> argumentBytes;
    std::vector<char *> argv;
};
