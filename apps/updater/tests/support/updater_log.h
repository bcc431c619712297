#pragma once

// The updater's log as the tests that run the real binary read it: the
// messages of its entries, and the line reader with the platform's line end.

#include "test_support/files.h"
#include "test_support/log_lines.h"

#include <QByteArray>
#include <QStringList>

#include <string>
#include <vector>

namespace updater_log {

using namespace test_support;

// Messages of the entries that a run writes.
inline constexpr const char *overwriting = "overwriting launch id";
inline constexpr const char *starting = "updater app starting";
inline constexpr const char *noSetup = "no setup program filename was given";
inline constexpr const char *status = "updater status";
inline constexpr const char *launching = "launching setup process";
inline constexpr const char *setupOk = "setup finished correctly";
inline constexpr const char *changedNothing = "setup changed nothing";
inline constexpr const char *inUse = "installation in use";
inline constexpr const char *setupExitCode = "setup process did not finish correctly";
inline constexpr const char *setupFailed = "setup process failed";
inline constexpr const char *setupCrashed = "setup process crashed";
inline constexpr const char *updateFailed = "failed to apply update";
inline constexpr const char *updateOk = "update finished successfully";
inline constexpr const char *relaunched = "relaunched corventa successfully";
inline constexpr const char *relaunchFailed = "failed to relaunch corventa";
inline constexpr const char *noRelaunch = "no relaunch arguments given, will simply quit";
inline constexpr const char *exited = "exited updater app loop";
inline constexpr const char *noLogsDirectory = "Failed to create logs directory";
inline constexpr const char *noLogFile = "Failed to add FileOutputHook";
inline constexpr const char *removing = "removing old log file";
inline constexpr const char *cannotRemove = "unable to delete old log file";
inline constexpr const char *digestMismatch = "setup program digest mismatch";
inline constexpr const char *digestVerified = "setup program digest verified";
inline constexpr const char *unknownOptionIgnored = "unknown option ignored";
inline constexpr const char *unknownOption = "unknown option";
inline constexpr const char *relaunchedUnchanged = "relaunched corventa unchanged";
inline constexpr const char *stillRunning = "application still running, not relaunched";
inline constexpr const char *inCopy = "running from a copy";
inline constexpr const char *inPlace = "cannot run from a copy, running in place";
inline constexpr const char *setupLogInCopy = "setup log in copy folder";
inline constexpr const char *setupWithoutLog = "setup runs without log";
// Logged before every setup that an unsigned updater.exe starts: the updater
// of every test build. The harness leaves it out of what a run gives back.
inline constexpr const char *publisherNotChecked = "setup publisher not checked";
#if defined(_WIN32)
inline constexpr bool platformChecksPublishers = true;
#else
inline constexpr bool platformChecksPublishers = false;
#endif

// The reasons that the system and the framework give for the test programs:
// how updater_test_child's "crash" ends, and how the reason for a program that
// does not exist begins (Windows goes on with the system's message, which
// Wine words its own way).
#if defined(_WIN32)
inline constexpr const char *crashReason = "0xC0000005";
inline constexpr const char *missingSetupReason = "Process failed to start";
inline constexpr const char *missingRelaunchReason = "Process failed to start";
#else
inline constexpr const char *crashReason = "SIGKILL";
inline constexpr const char *missingSetupReason = "execvp: No such file or directory";
inline constexpr const char *missingRelaunchReason = "execv: No such file or directory";
#endif
inline constexpr const char *crashedReason = "Process crashed";
inline constexpr const char *noProgramReason = "No program defined";

// The log lines of an output or a log file, read as parseLines does; each
// line has to end the way the platform writes text (textLines).
inline std::vector<LogLine> logLines(const QByteArray &text, const char *what, QStringList *others = nullptr)
{
    QByteArray plain;
    for (const std::string &line : textLines(text, what)) {
        plain += QByteArray::fromStdString(line) + '\n';
    }
    return parseLines(plain, what, others);
}

} // namespace updater_log
