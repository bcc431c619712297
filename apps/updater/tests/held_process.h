#pragma once

// A process that runs until the test lets it go (waitpid_test_child), for the
// updater to wait for. The program's path comes as WAITPID_TEST_CHILD.

#include "test_support/files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QString>

class HeldProcess {
public:
    explicit HeldProcess(const QString &folder)
        : release(folder + QStringLiteral("/release"))
    {
        process.start(QStringLiteral(WAITPID_TEST_CHILD), {QDir::toNativeSeparators(release)});
        EXPECT_TRUE(process.waitForStarted()) << process.errorString().toStdString();
        // Kept: the framework forgets it once the process has ended.
        id = process.processId();
    }
    HeldProcess(const HeldProcess &) = delete;
    HeldProcess &operator=(const HeldProcess &) = delete;
    ~HeldProcess() { end(); }

    qint64 pid() const { return id; }

    // Lets it end and waits until it has (and, on Linux, is reaped).
    void end()
    {
        if (process.state() != QProcess::NotRunning) {
            EXPECT_TRUE(test_support::writeFile(release));
            EXPECT_TRUE(process.waitForFinished(30'000));
        }
    }

private:
    QString release;
    QProcess process;
    qint64 id = 0;
};
