// The real updater with --sha256 while another program rewrites the setup in
// place, again and again, with a script of the same size: whatever the check
// reads, the bytes that start are the bytes that were checked, so the script
// never runs.

#include "child_record.h"
#include "updater_run.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(SetupFileRewrittenDuringChecks, NeverRunsTheOtherBytes)
{
    updater_test::UpdaterSandbox sandbox(QStringLiteral(UPDATER_PATH));
    ASSERT_TRUE(sandbox.valid());
    // A copy of its own, since it is written to.
    const QString setup = sandbox.place(QStringLiteral(UPDATER_TEST_CHILD), QStringLiteral("setup"), true);
    ASSERT_FALSE(setup.isEmpty());
    const QByteArray original = test_support::readFile(setup);
    const QString marker = QDir(sandbox.dir).filePath(QStringLiteral("other-bytes-ran"));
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
        const updater_test::Result result = sandbox.run({.arguments = {"--setup=" + setup, "--sha256=" + digest, "--"},
                                                         .streams = updater_test::Streams::merged,
                                                         .timeout = std::chrono::seconds(60)});
        ASSERT_TRUE(result.ended);
        const QByteArray &output = result.out;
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
