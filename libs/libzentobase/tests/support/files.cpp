#include "test_support/files.h"

#include <QDir>
#include <QFile>

#if defined(_WIN32)
#include <windows.h>
#endif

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
#if defined(_WIN32)
    // The runtime's time setter opens without backup semantics and so cannot
    // reach a folder; attributes alone can be written even to a read-only file.
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                        FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    // 100-ns ticks since 1601-01-01.
    constexpr qint64 ticksTo1970 = 116'444'736'000'000'000;
    const auto ticks = static_cast<quint64>(time.toMSecsSinceEpoch() * 10'000 + ticksTo1970);
    const FILETIME stamp{static_cast<DWORD>(ticks & 0xFFFF'FFFFu), static_cast<DWORD>(ticks >> 32)};
    const bool set = ::SetFileTime(handle, nullptr, nullptr, &stamp) != 0;
    ::CloseHandle(handle);
    return set;
#else
    // Through the standard library rather than QFile::setFileTime, which needs
    // the file open for writing and so cannot age a folder or a read-only file.
    const auto since_epoch = std::chrono::milliseconds(time.toMSecsSinceEpoch());
    const auto stamp = std::filesystem::file_time_type::clock::from_sys(
        std::chrono::sys_time<std::chrono::milliseconds>(since_epoch));
    std::error_code error;
    std::filesystem::last_write_time(std::filesystem::path(path.toStdU16String()), stamp, error);
    return !error;
#endif
}

} // namespace test_support
