// The check of a setup against --sha256, side by side with the machine's
// floor: the updater's SetupFile over a file of 1 GiB (opened, read in large
// pieces, hashed and, on Linux, copied into an unnamed file of the folder
// given as it is read, then held, as a run does it), against
// `openssl dgst -sha256` of the same file, which only reads and hashes. Runs
// of the two alternate, so that a change of load on the machine hits both;
// the medians are compared. After them, for what the figure is made of: the
// check with its copy in memory (the fallback where the data folder takes no
// such file) and the hash alone over the same reads. Every digest is compared
// with openssl's. Prints a Markdown table; with a summary file, also appends
// the line "setup_check <ratio>" to it.
//
// Usage: setup_check_bench [runs [folder [summary file]]]
//   folder: where the file and the copies go, on the disk whose speed is
//   measured (the current directory by default).

#include "run_stats.h"
#include "setup_file.h"

#include "platform/digest.h"
#include "platform/files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr qint64 fileSize = qint64{1} << 30;

using bench::Stats;
using bench::statsOf;

double secondsOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Data without holes and without repeats, written once; the system's cache
// holds it for every run, as it holds a setup just downloaded.
void writeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    QByteArray block(1 << 20, '\0');
    for (qsizetype i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(i * 131 % 251 + 1);
    }
    for (qint64 at = 0; at < fileSize; at += block.size()) {
        std::memcpy(block.data(), &at, sizeof at);
        if (file.write(block) != block.size()) {
            throw std::runtime_error("cannot write " + path.toStdString());
        }
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString opensslDigest(const QString &path)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), path});
    if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0) {
        throw std::runtime_error("openssl dgst failed");
    }
    // "SHA2-256(<path>)= <hex>"
    return QString::fromLatin1(openssl.readAllStandardOutput()).trimmed().section(u' ', -1);
}

// The check alone: the copy is let go after the time is taken, as a run lets
// it go only when the setup has ended.
double checkSeconds(const QString &path, const platform::folder_handle &folder, const QString &expected)
{
    std::unique_ptr<SetupFile> file;
    const double seconds = secondsOf([&] { file = std::make_unique<SetupFile>(path, folder); });
    if (file->digest() != expected) {
        throw std::runtime_error("check failed: " + file->digest().toStdString() + " " + file->reason().toStdString());
    }
    return seconds;
}

// The same reads and the same hash, without the copy.
QString hashedDigest(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    platform::result<platform::sha256_hash> hash = platform::sha256_hash::start();
    if (fd < 0 || !hash) {
        throw std::runtime_error("cannot hash " + path.toStdString());
    }
    std::vector<char> buffer(std::size_t{256} << 10);
    for (ssize_t got = 0; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        if (!hash->update(buffer.data(), static_cast<std::size_t>(got))) {
            break;
        }
    }
    ::close(fd);
    const platform::result<platform::sha256_digest> digest = hash->finish();
    if (!digest) {
        throw std::runtime_error("cannot hash " + path.toStdString());
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest->data()), static_cast<qsizetype>(digest->size())).toHex());
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const QString base = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::currentPath();
    const char *const summaryPath = argc > 3 ? argv[3] : nullptr;
    try {
        QTemporaryDir dir(QDir(base).filePath(QStringLiteral("setup-check-XXXXXX")));
        if (!dir.isValid()) {
            throw std::runtime_error("cannot make a folder in " + base.toStdString());
        }
        const QString path = dir.filePath(QStringLiteral("setup"));
        writeFile(path);
        platform::result<platform::folder_handle> folder = platform::open_folder(dir.path().toStdString());
        if (!folder) {
            throw std::runtime_error("cannot open " + dir.path().toStdString());
        }
        const platform::folder_handle inMemory;

        const QString expected = opensslDigest(path);
        std::vector<double> check;
        std::vector<double> checkInMemory;
        std::vector<double> hashAlone;
        std::vector<double> openssl;
        const auto same = [&](const QString &digest) {
            if (digest != expected) {
                throw std::runtime_error("digest " + digest.toStdString() + " is not openssl's " + expected.toStdString());
            }
        };
        for (int i = 0; i < runs; ++i) {
            check.push_back(checkSeconds(path, *folder, expected));
            openssl.push_back(secondsOf([&] { same(opensslDigest(path)); }));
        }
        // Apart: a gibibyte of memory taken and given back between the runs
        // above would make the next copy's pages slower to get (markedly so
        // in a virtual machine that returns freed memory to its host).
        for (int i = 0; i < runs; ++i) {
            checkInMemory.push_back(checkSeconds(path, inMemory, expected));
            hashAlone.push_back(secondsOf([&] { same(hashedDigest(path)); }));
        }

        const Stats floor = statsOf(openssl);
        const auto row = [&](const char *what, const std::vector<double> &values) {
            const Stats s = statsOf(values);
            std::printf("| %s | %.3f (%.3f–%.3f) | %.2f |\n", what, s.median, s.low, s.high, s.median / floor.median);
        };
        std::printf("\nsetup check of 1 GiB (%d runs each):\n", runs);
        std::printf("| measure | seconds: median (min–max) | vs openssl dgst -sha256 |\n");
        std::printf("|---|---|---|\n");
        row("check, copy on disk (the updater's run)", check);
        row("check, copy in memory (the fallback)", checkInMemory);
        row("hash alone, the same reads", hashAlone);
        row("openssl dgst -sha256", openssl);
        if (summaryPath != nullptr) {
            std::ofstream summary(summaryPath, std::ios::app);
            summary << "setup_check " << statsOf(check).median / floor.median << "\n";
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "setup_check_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
