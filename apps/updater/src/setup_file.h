#pragma once

#include "platform/files.h"
#include "platform/program_start.h"
#include "platform/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// The setup program held open from the check of its SHA-256 digest until the
// process started from it has ended: the program that runs is the file whose
// digest was taken, whatever is put at its path in the meantime.
class SetupFile {
public:
    // Opens the file, takes its size once and its digest while it is read.
    // Linux copies it into copyFolder as it is read (see
    // platform::open_program_file), or into memory where that cannot be.
    SetupFile(const QString &path, const platform::folder_handle &copyFolder);
    ~SetupFile();
    SetupFile(const SetupFile &) = delete;
    SetupFile &operator=(const SetupFile &) = delete;

    // Lower-case hex; empty when the file cannot be read whole, with reason().
    const QString &digest() const { return sha256; }
    // Why there is no digest.
    const QString &reason() const { return failure; }

    // The system's error when the file could not be started even without the
    // check (Linux: not executable for this user, or on a noexec mount; then
    // nothing is read), or when the copy that would start cannot be made
    // (Linux: a full disk); 0 when it can be.
    platform::error_number startError() const { return cannotStart; }

    // Whether expected is 64 hex digits (either case) and equals the digest.
    bool matches(const QString &expected) const;

    // The path by which the held file starts (platform::held_program_path).
    QString startPath() const;

    // Makes the argument vector for exec(), before the fork: the child must
    // not allocate. Call at most once, and keep this object until the process
    // started from it has ended.
    void prepareExec(const QStringList &arguments);
    // In the child of the fork: replaces it by the held file (Linux; see
    // platform::exec_held_program).
    void exec() const;

private:
    void read(platform::program_reader &reader);

    QString path;
    platform::held_file file;
    QString sha256;
    QString failure;
    platform::error_number cannotStart = 0;
    bool script = false;
    // The argument vector of the exec in the child, made before the fork.
    std::vector<QByteArray> argumentBytes;
    std::vector<char *> argv;
    QByteArray heldPath;
};
