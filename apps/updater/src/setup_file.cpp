#include "setup_file.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

bool isHexDigest(const QString &text)
{
    return text.size() == 64 && std::ranges::all_of(text, [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
           });
}

} // namespace

// Absolute, so that the system's start finds the file that was read and does
// not search for a bare name.
SetupFile::SetupFile(const QString &setupPath)
    : path(QFileInfo(setupPath).absoluteFilePath())
    , file(platform::hold_program_file(path.toStdString()).value_or(platform::held_file()))
{
    if (!file.is_open()) {
        return;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::array<char, 64 * 1024> buffer{};
    QByteArray start;
    for (;;) {
        const platform::result<std::size_t> read = platform::read_held_file(file, buffer.data(), buffer.size());
        if (!read) {
            file.reset();
            return;
        }
        if (*read == 0) {
            break;
        }
        const QByteArrayView bytes(buffer.data(), static_cast<qsizetype>(*read));
        start += bytes.first(std::min<qsizetype>(bytes.size(), std::max<qsizetype>(0, 2 - start.size())));
        hash.addData(bytes);
    }
    sha256 = QString::fromLatin1(hash.result().toHex());
    script = start == "#!";
}

SetupFile::~SetupFile() = default;

bool SetupFile::matches(const QString &expected) const
{
    return !sha256.isEmpty() && isHexDigest(expected) && expected.compare(sha256, Qt::CaseInsensitive) == 0;
}

void SetupFile::start(QProcess &process, const QStringList &arguments)
{
#if defined(Q_OS_UNIX)
    // Made here: the child of the fork must not allocate.
    argumentBytes.push_back(path.toLocal8Bit());
    for (const QString &argument : arguments) {
        argumentBytes.push_back(argument.toLocal8Bit());
    }
    for (QByteArray &bytes : argumentBytes) {
        argv.push_back(bytes.data());
    }
    argv.push_back(nullptr);
    process.setChildProcessModifier([this] { platform::exec_held_program(file, argv.data(), script); });
#endif
    process.start(QString::fromStdString(platform::held_program_path(file, path.toStdString())), arguments,
                  QIODevice::ReadOnly);
}
