#include "setup_file.h"

#include "platform/digest.h"
#include "utils/hex.h"

#include <QFileInfo>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <span>

namespace {

// 32 bytes in hex.
bool isHexDigest(const QString &text)
{
    return text.size() == 64 && utils::isHexText(text);
}

QString systemText(platform::error_number error)
{
    return QString::fromStdString(platform::system_error_text(error));
}

} // namespace

// Absolute, so that the system's start finds the file that was read and does
// not search for a bare name.
SetupFile::SetupFile(const QString &setupPath, const platform::folder_handle &copyFolder)
    : path(QFileInfo(setupPath).absoluteFilePath())
{
    platform::result<platform::program_reader> reader = platform::open_program_file(path.toStdString(), copyFolder);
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
    read(*reader);
}

SetupFile::~SetupFile() = default;

void SetupFile::read(platform::program_reader &reader)
{
    // The digest is taken as the bytes are read, and no more of them are read
    // than the size taken at the open and one more, which tells that the file
    // grew meanwhile. The reader's large pieces cost few system calls and
    // stay in the processor's cache from the read to the hash.
    const std::uint64_t size = reader.size();
    platform::result<platform::sha256_hash> hash = platform::sha256_hash::start();
    if (!hash) {
        failure = systemText(hash.error());
        return;
    }
    QByteArray start;
    std::uint64_t total = 0;
    for (;;) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(platform::program_reader::read_size, size - total + 1));
        const platform::result<std::span<const char>> got = reader.read(wanted);
        if (!got) {
            // Without a copy nothing can start: the same failure as a file
            // that the system would not start.
            if (reader.copy_failed()) {
                cannotStart = got.error();
            } else {
                failure = systemText(got.error());
            }
            return;
        }
        if (got->empty()) {
            break;
        }
        total += got->size();
        if (total > size) {
            break;
        }
        const QByteArrayView bytes(got->data(), static_cast<qsizetype>(got->size()));
        start += bytes.first(std::min<qsizetype>(bytes.size(), std::max<qsizetype>(0, 2 - start.size())));
        if (const platform::result<void> added = hash->update(got->data(), got->size()); !added) {
            failure = systemText(added.error());
            return;
        }
    }
    if (total != size) {
        failure = QStringLiteral("file changed while read");
        return;
    }
    const platform::result<platform::sha256_digest> digest = hash->finish();
    if (!digest) {
        failure = systemText(digest.error());
        return;
    }
    platform::result<platform::held_file> held = reader.hold();
    if (!held) {
        if (reader.copy_failed()) {
            cannotStart = held.error();
        } else {
            failure = systemText(held.error());
        }
        return;
    }
    file = std::move(*held);
    sha256 = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest->data()), static_cast<qsizetype>(digest->size())).toHex());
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
