#pragma once

// How the last update went, as the updater leaves it for the application: the
// record "last-update.json" in the product's data folder (beside "logs"), and
// two variables in the environment of the application it starts again.
//
//   if (const auto relaunch = utils::relaunchAfterUpdate()) { ... relaunch->updated ... }
//   if (const auto record = utils::lastUpdateRecord()) { ... record->outcome ... }

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace utils {

// The record's file name in the product's data folder.
inline constexpr char updateRecordFileName[] = "last-update.json";
// Set for the application that the updater starts again: "succeeded" or
// "unchanged", and the update's launch id.
inline constexpr char updateOutcomeVariable[] = "CORVENTA_UPDATE_OUTCOME";
inline constexpr char updateLaunchIdVariable[] = "CORVENTA_UPDATE_LAUNCHID";
// Set beside them: why the update ended as it did, in the words of
// updateReasonText ("none" after a success).
inline constexpr char updateReasonVariable[] = "CORVENTA_UPDATE_REASON";

// The record's "outcome".
enum class UpdateOutcome {
    // "running": the updater is at work.
    running,
    // "succeeded": the setup ran and succeeded.
    succeeded,
    // "failed": the setup ran and failed; the installation may have changed.
    failed,
    // "not-started": the update failed before any setup ran; nothing changed.
    notStarted,
    // Never written: lastUpdateRecord's word for "running" left by an update
    // that no longer goes on (its updater was killed, or the system went down).
    interrupted,
};

// The record's "reason": why an update ended as it did.
enum class UpdateReason {
    // "none": it succeeded, or it still runs.
    none,
    // "setup-failed": the setup ended with a code that is no success.
    setupFailed,
    // "setup-crashed": the setup ended abnormally (a crash, a kill).
    setupCrashed,
    // "setup-not-started": the setup could not be started.
    setupNotStarted,
    // "digest-mismatch": the setup is not the file that --sha256 names.
    digestMismatch,
    // "elevation-declined": the user declined the setup's administrator rights.
    elevationDeclined,
    // "no-setup": no setup program was given.
    noSetup,
    // "unknown-option": the command line holds an option that the updater does not know.
    unknownOption,
    // "unknown-installer": --installer names no installer kind that the updater knows.
    unknownInstaller,
    // Never written: lastUpdateRecord's word for an update whose updater no
    // longer runs ("interrupted").
    interrupted,
    // "publisher-mismatch": the setup is signed by another publisher than the updater's.
    publisherMismatch,
    // "setup-unsigned": the setup carries no valid signature where one is required.
    setupUnsigned,
};

// A program that ran from the installation when the setup started.
struct RunningProgram {
    QString name;
    std::int64_t pid = 0;

    friend bool operator==(const RunningProgram &, const RunningProgram &) = default;
};

// The record's "relaunch": what became of the application afterwards.
enum class UpdateRelaunch {
    // "updated": started again after a successful update.
    updated,
    // "unchanged": started again after an update that failed before its
    // setup ran (the updater's --relaunch-unchanged).
    unchanged,
    // "none": not started (nothing to start, a failed setup, or it still ran).
    none,
    // "failed": its start failed.
    failed,
};

struct UpdateRecord {
    QString launchId;
    QString updaterVersion;
    // The updater's process id.
    std::int64_t pid = 0;
    // UTC; ended is invalid while the update runs.
    QDateTime started;
    QDateTime ended;
    UpdateOutcome outcome = UpdateOutcome::running;
    // Only when a setup ended by itself.
    std::optional<int> setupExitCode;
    // The setup succeeded, but the system must restart to complete it.
    bool restartRequired = false;
    // Only once the update has ended.
    std::optional<UpdateRelaunch> relaunch;
    // File names in the logs folder; empty when there is none.
    QString updaterLog;
    QString setupLog;
    UpdateReason reason = UpdateReason::none;
    // The reason in words: the system's text, or what the setup's exit code means.
    QString detail;
    // The meaning of setupExitCode for its installer kind ("cancelled",
    // "restart-needed", ...); empty without an exit code.
    QString setupExitMeaning;
    // How many times the setup was started; 0 when it never was.
    int setupAttempts = 0;
    // Whether the application's program file changed during the setup;
    // nothing when no application was named.
    std::optional<bool> applicationChanged;
    // Its file version ("a.b.c.d") before and after the setup; empty where
    // the file has none.
    QString applicationVersionBefore;
    QString applicationVersionAfter;
    // The programs of the installation that ran when the setup started.
    QList<RunningProgram> inUse;
    // The setup process last started: its id, and what tells it apart from
    // a later process with that id (the system's word for its start). 0 and
    // empty before any setup started.
    std::int64_t setupPid = 0;
    QString setupStartMark;
};

// The largest record that lastUpdateRecord reads; updateRecordJson stays
// below it whatever the values, shortening long texts (each to 256
// characters, the detail to 2048) and, if need be, the list of programs.
inline constexpr qsizetype updateRecordLimit = 64 * 1024;

// What the environment tells a process that the updater started again.
struct RelaunchAfterUpdate {
    // True after a successful update; false when the update failed before its
    // setup ran and the installed version is unchanged.
    bool updated = false;
    // The update's launch id, which its log files carry.
    QString launchId;
    // Why the update did not succeed; none after a success.
    UpdateReason reason = UpdateReason::none;
};

// Nothing when this process was not started by the updater.
std::optional<RelaunchAfterUpdate> relaunchAfterUpdate();

// The record of the last update of this user, read without changing
// anything. "running" reads as interrupted once the update no longer goes
// on: its lock is free (its updater has ended, whatever process has its id
// now) and the setup it started no longer runs. Nothing when there is none
// or it cannot be read.
std::optional<UpdateRecord> lastUpdateRecord();

// The record as the file holds it, and back; nothing for text that is no
// record.
QByteArray updateRecordJson(const UpdateRecord &record);
std::optional<UpdateRecord> parseUpdateRecord(QByteArrayView json);

// The words of the record for a value ("not-started", "unchanged").
QString updateOutcomeText(UpdateOutcome outcome);
QString updateRelaunchText(UpdateRelaunch relaunch);
QString updateReasonText(UpdateReason reason);

} // namespace utils
