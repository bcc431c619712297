#pragma once

// The real updater binary under faults and hostile input: what a case starts
// and what comes back. Every run has to end in order (exit code 0, whole log
// lines, the update carried through where it can be).

#include "child_record.h"
#include "updater_run.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace fault {

using namespace updater_test;

using Messages = std::vector<std::string>;

inline const std::string updaterPath = UPDATER_PATH;
inline const std::string childPath = UPDATER_TEST_CHILD;
inline const std::string noisySetupPath = FAULT_NOISY_SETUP;

inline const Messages successfulRun = {starting, status, launching, setupOk, changedNothing, status, updateOk, relaunched, exited};

void touch(const QString &path, const QDateTime &time);

// How updater_test_child was started: its arguments, byte for byte.
std::optional<std::vector<std::string>> childArguments(const QString &program);

// The relaunched program is detached and may start after the updater has ended.
std::optional<std::vector<std::string>> awaitChildArguments(const QString &program);

// The sandbox's folders are the fixture's; a case may move them (dataHome,
// product, logs) before it runs the updater.
class UpdaterFaults : public ::testing::Test, protected UpdaterSandbox {
protected:
    UpdaterFaults();

    void SetUp() override;

    // Runs the updater until it ends (at most 90 seconds).
    Result run(Launch launch);

    // The run ended by itself with exit code 0.
    static void expectOrderlyEnd(const Result &result);

    // The entries of the one log file, after its banner.
    std::vector<LogLine> logFileLines() const;

    static std::string arg(const QString &text) { return text.toStdString(); }
};

} // namespace fault
