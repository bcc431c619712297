#include "test_support/files.h"

#include <QFile>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace test_support {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool setModified(const QString &path, const QDateTime &time)
{
    // Through the standard library rather than QFile::setFileTime, which needs
    // the file open for writing and so cannot age a folder or a read-only file.
    const auto since_epoch = std::chrono::milliseconds(time.toMSecsSinceEpoch());
    const auto stamp = std::filesystem::file_time_type::clock::from_sys(
        std::chrono::sys_time<std::chrono::milliseconds>(since_epoch));
    std::error_code error;
    std::filesystem::last_write_time(std::filesystem::path(path.toStdU16String()), stamp, error);
    return !error;
}

} // namespace test_support
