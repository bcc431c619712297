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
    // Never written: lastUpdateRecord's word for "running" left by an updater
    // that no longer runs (it was killed, or the system went down).
    interrupted,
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
};

// What the environment tells a process that the updater started again.
struct RelaunchAfterUpdate {
    // True after a successful update; false when the update failed before its
    // setup ran and the installed version is unchanged.
    bool updated = false;
    // The update's launch id, which its log files carry.
    QString launchId;
};

// Nothing when this process was not started by the updater.
std::optional<RelaunchAfterUpdate> relaunchAfterUpdate();

// The record of the last update of this user, with "running" left by an
// updater that no longer runs read as interrupted. Nothing when there is
// none or it cannot be read.
std::optional<UpdateRecord> lastUpdateRecord();

// The record as the file holds it, and back; nothing for text that is no
// record.
QByteArray updateRecordJson(const UpdateRecord &record);
std::optional<UpdateRecord> parseUpdateRecord(QByteArrayView json);

// The words of the record for a value ("not-started", "unchanged").
QString updateOutcomeText(UpdateOutcome outcome);
QString updateRelaunchText(UpdateRelaunch relaunch);

} // namespace utils
