#include "setup_file.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

namespace {

bool isHexDigest(const QString &text)
{
    return text.size() == 64 && std::ranges::all_of(text, [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
           });
}

QString systemText(platform::error_number error)
{
    return QString::fromStdString(platform::system_error_text(error));
}

} // namespace

// Absolute, so that the system's start finds the file that was read and does
// not search for a bare name.
SetupFile::SetupFile(const QString &setupPath)
    : path(QFileInfo(setupPath).absoluteFilePath())
{
    platform::result<platform::program_reader> reader = platform::open_program_file(path.toStdString());
    if (!reader) {
        failure = systemText(reader.error());
        return;
    }
    // Asked before anything is copied: the copy would start where the file
    // itself may not.
    if (const platform::result<void> startable = reader->startable(); !startable) {
        cannotStart = startable.error();
        return;
    }
    if (reader->size() > largestSize) {
        failure = QStringLiteral("file larger than 4 GiB");
        return;
    }
    read(*reader);
}

SetupFile::~SetupFile() = default;

void SetupFile::read(platform::program_reader &reader)
{
    // The digest is taken as the bytes are read, and no more of them are read
    // than the size taken at the open and one more, which tells that the file
    // grew meanwhile.
    const std::uint64_t size = reader.size();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::array<char, 64 * 1024> buffer{};
    QByteArray start;
    std::uint64_t total = 0;
    for (;;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - total + 1));
        const platform::result<std::size_t> got = reader.read(buffer.data(), wanted);
        if (!got) {
            failure = systemText(got.error());
            return;
        }
        if (*got == 0) {
            break;
        }
        total += *got;
        if (total > size) {
            break;
        }
        const QByteArrayView bytes(buffer.data(), static_cast<qsizetype>(*got));
        start += bytes.first(std::min<qsizetype>(bytes.size(), std::max<qsizetype>(0, 2 - start.size())));
        hash.addData(bytes);
    }
    if (total != size) {
        failure = QStringLiteral("file changed while read");
        return;
    }
    platform::result<platform::held_file> held = reader.hold();
    if (!held) {
        failure = systemText(held.error());
        return;
    }
    file = std::move(*held);
    sha256 = QString::fromLatin1(hash.result().toHex());
    script = start == "#!";
}

bool SetupFile::matches(const QString &expected) const
{
    return !sha256.isEmpty() && isHexDigest(expected) && expected.compare(sha256, Qt::CaseInsensitive) == 0;
}

QString SetupFile::startPath() const
{
    return QString::fromStdString(platform::held_program_path(file, path.toStdString()));
}

void SetupFile::prepareExec(const QStringList &arguments)
{
    heldPath = startPath().toUtf8();
    argumentBytes.push_back(path.toLocal8Bit());
    for (const QString &argument : arguments) {
        argumentBytes.push_back(argument.toLocal8Bit());
    }
    for (QByteArray &bytes : argumentBytes) {
        argv.push_back(bytes.data());
    }
    argv.push_back(nullptr);
}

void SetupFile::exec() const
{
    platform::exec_held_program(file, argv.data(), script ? heldPath.constData() : nullptr);
}
