#pragma once

// Files as the tests read, write and age them.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace test_support {

// The whole file; empty when it cannot be read.
QByteArray readFile(const QString &path);

// Creates or replaces the file with this content.
bool writeFile(const QString &path, const QByteArray &content = {});

// Sets the modification time of a file or folder.
bool setModified(const QString &path, const QDateTime &time);

} // namespace test_support
