// The real updater with --sha256 while another program rewrites the setup in
// place, again and again, with a script of the same size: whatever the check
// reads, the bytes that start are the bytes that were checked, so the script
// never runs.

#include "test_support/child_record.h"
#include "test_support/data_home.h"
#include "test_support/files.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

TEST(SetupRewrittenDuringChecks, NeverRunsTheOtherBytes)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // A copy of its own, since it is written to.
    const QString setup = QDir(temp.path()).filePath(QStringLiteral("setup"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(UPDATER_TEST_CHILD), setup));
    const QByteArray original = test_support::readFile(setup);
    const QString marker = QDir(temp.path()).filePath(QStringLiteral("other-bytes-ran"));
    QByteArray other = "#!/bin/sh\necho ran >> '" + marker.toUtf8() + "'\nexit 0\n#";
    ASSERT_LT(other.size(), original.size());
    other.append(QByteArray(original.size() - other.size(), 'x'));
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(original, QCryptographicHash::Sha256).toHex());

    // Open, write the whole file at its start, close: as an editor or a
    // download that reuses the file would.
    std::atomic<bool> stop = false;
    std::thread rewriter([&] {
        for (bool flip = false; !stop; flip = !flip) {
            QFile file(setup);
            if (file.open(QIODevice::ReadWrite)) {
                file.write(flip ? other : original);
            }
        }
    });

    int started = 0;
    for (int run = 0; run < 4; ++run) {
        QFile::remove(setup + QStringLiteral(".record"));
        QProcess updater;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        test_support::setDataHome(environment, QDir(temp.path()).filePath(QStringLiteral("data")));
        updater.setProcessEnvironment(environment);
        updater.setProcessChannelMode(QProcess::MergedChannels);
        updater.start(QStringLiteral(UPDATER_PATH), {"--setup=" + setup, "--sha256=" + digest, "--"});
        ASSERT_TRUE(updater.waitForFinished(60'000));
        const QByteArray output = updater.readAll();
        if (output.contains("launching setup process")) {
            ++started;
            // What started is the checked program, which leaves its record.
            EXPECT_TRUE(readRecord(setup).has_value()) << output.toStdString();
        } else {
            EXPECT_TRUE(output.contains("setup program digest mismatch")) << output.toStdString();
        }
    }
    stop = true;
    rewriter.join();

    EXPECT_FALSE(QFile::exists(marker)) << "the rewritten bytes ran after " << started << " passing checks";
}

} // namespace
