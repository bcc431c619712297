#pragma once

// The real updater binary under faults and hostile input: what a case starts
// and what comes back. Every run has to end in order (exit code 0, whole log
// lines, the update carried through where it can be).

#include "test_support/child_record.h"
#include "test_support/updater_log.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

namespace fault {

using namespace updater_log;

using Messages = std::vector<std::string>;

inline const std::string updaterPath = UPDATER_PATH;
inline const std::string childPath = UPDATER_TEST_CHILD;
inline const std::string noisySetupPath = FAULT_NOISY_SETUP;

inline const Messages successfulRun = {starting, status, launching, setupOk, status, updateOk, relaunched, exited};

struct Launch {
    // The argument vector, the program name first, as raw bytes (UTF-8 on
    // Windows, where the program name comes from program).
    std::vector<std::string> arguments = {};
    std::vector<std::string> environment = {};
    // Linux only: no standard input, output and error at all.
    bool closeStandardStreams = false;
    // Linux only: run as an unprivileged user when this process is root.
    bool unprivileged = false;
    // The executable that runs.
    std::string program = updaterPath;
};

struct Result {
    bool ended = false;
    // Peak memory of the updater in kilobytes (Linux: resident set, Windows:
    // working set).
    long peakKilobytes = 0;
    int exitCode = -1;
    // Linux: the signal that ended the updater.
    int signal = 0;
    QByteArray out;
    QByteArray err;
    std::vector<LogLine> outLines;
    std::vector<LogLine> errLines;

    // Takes in what the updater wrote to the files of its standard output and error.
    void readOutputs(const QString &outPath, const QString &errPath);
};

// Every line of a log output; the output as a whole has to end with a whole
// line (logLines) and be UTF-8.
std::vector<LogLine> parseLog(const QByteArray &text, const char *what);

void touch(const QString &path, const QDateTime &time);

// Makes link a link to the folder target, the way the system allows: Linux a
// symbolic link; Windows a junction, or under Wine, which makes none, a Unix
// symbolic link, which Wine shows as a reparse point. False when none can be
// made.
bool linkFolder(const QString &link, const QString &target);

// How updater_test_child was started: its arguments, byte for byte.
std::optional<std::vector<std::string>> childArguments(const QString &program);

// The relaunched program is detached and may start after the updater has ended.
std::optional<std::vector<std::string>> awaitChildArguments(const QString &program);

class Faults : public ::testing::Test {
protected:
    void SetUp() override;

    // Runs the updater until it ends (at most 90 seconds); its standard
    // output and error go to files.
    Result run(Launch launch) const;

    // The run ended by itself with exit code 0.
    static void expectOrderlyEnd(const Result &result);

    QStringList logFiles(const QString &pattern = QStringLiteral("updater-production-*.log")) const;

    // The entries of the one log file, after its banner.
    std::vector<LogLine> logFileLines() const;

    static std::string arg(const QString &text) { return text.toStdString(); }

    QTemporaryDir temp;
    QString dir;
    QString dataHome;
    QString product;
    QString logs;
    QString bin;
    QString setup;
    QString app;
    QString home;
};

} // namespace fault
