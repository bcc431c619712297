/*
 * Turns an UpdateRecord into JSON text and back, and works out whether an update recorded as
 * running still goes on. Writing goes through recordJson, which bounds the texts, and
 * updateRecordJson, which bounds the whole. Reading goes through recordObject for the JSON,
 * recordHead for the fields that decide validity and liveness, then parseRecord for the rest.
 * lastUpdateRecord joins these with the update lock and the setup process to replace a stale
 * "running" by interrupted. The three word tables serve both directions, so a word changed there
 * changes what is written and what is understood.
 */
#include "utils/update_record.h"

#include "platform/files.h"
#include "platform/processes.h"
#include "platform/update_lock.h"
#include "utils/logs_folder.h"
#include "utils/update_record_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <utility>

namespace utils {

namespace {

// What a text of the record keeps at most: far more than any takes, few
// enough that every one at its longest, escaped at six bytes a character,
// stays below updateRecordLimit.
constexpr qsizetype longestText = 256;
// The detail gets more room than the rest. Eight other texts of 256 characters and this one make
// 4096 characters, at six bytes each 24576 bytes, well under the 65536 of updateRecordLimit.
constexpr qsizetype longestDetail = 2048;

// The beginning of text, at most longest characters, never half of a pair.
QString bounded(const QString &text, qsizetype longest = longestText)
{
    // This early return also guards the line below: at(longest) is a valid index only when text is
    // longer than that.
    if (text.size() <= longest) {
        return text;
    }
    // Looks at the two characters on either side of the cut. With longest 256, a pair at indexes
    // 255 and 256 would be split, so 255 characters are kept; otherwise 256.
    const qsizetype kept = text.at(longest).isLowSurrogate() && text.at(longest - 1).isHighSurrogate() ? longest - 1
                                                                                                       : longest;
    return text.first(kept);
}

// Holds interrupted too, so that updateOutcomeText has a word for what lastUpdateRecord returns;
// recordHead refuses that word when it stands in a file.
constexpr std::array outcomeTexts{
    std::pair{UpdateOutcome::running, u"running"},         std::pair{UpdateOutcome::succeeded, u"succeeded"},
    std::pair{UpdateOutcome::failed, u"failed"},           std::pair{UpdateOutcome::notStarted, u"not-started"},
    std::pair{UpdateOutcome::interrupted, u"interrupted"},
};

constexpr std::array relaunchTexts{
    std::pair{UpdateRelaunch::updated, u"updated"},
    std::pair{UpdateRelaunch::unchanged, u"unchanged"},
    std::pair{UpdateRelaunch::none, u"none"},
    std::pair{UpdateRelaunch::failed, u"failed"},
};

// Besides the record, these words are what relaunchAfterUpdate expects in the environment variable
// for the reason.
constexpr std::array reasonTexts{
    std::pair{UpdateReason::none, u"none"},
    std::pair{UpdateReason::setupFailed, u"setup-failed"},
    std::pair{UpdateReason::setupCrashed, u"setup-crashed"},
    std::pair{UpdateReason::setupNotStarted, u"setup-not-started"},
    std::pair{UpdateReason::digestMismatch, u"digest-mismatch"},
    std::pair{UpdateReason::elevationDeclined, u"elevation-declined"},
    std::pair{UpdateReason::noSetup, u"no-setup"},
    std::pair{UpdateReason::unknownOption, u"unknown-option"},
    std::pair{UpdateReason::unknownInstaller, u"unknown-installer"},
    std::pair{UpdateReason::interrupted, u"interrupted"},
    std::pair{UpdateReason::publisherMismatch, u"publisher-mismatch"},
    std::pair{UpdateReason::setupUnsigned, u"setup-unsigned"},
};

// Exact, case-sensitive search by word. A missing JSON key arrives here as an empty text, which
// matches no entry and so gives nothing, just like an unknown word.
template <typename Table>
auto valueOf(const Table &table, const QString &text) -> std::optional<typename Table::value_type::first_type>
{
    for (const auto &[value, name] : table) {
        if (text == QStringView(name)) {
            return value;
        }
    }
    return std::nullopt;
}

// The reverse of valueOf. A value without an entry gives a null string, so a new enumerator needs
// its table entry, or its record is written with an empty word.
template <typename Table, typename Value>
QString textOf(const Table &table, Value value)
{
    for (const auto &[known, name] : table) {
        if (known == value) {
            return QString::fromUtf16(name);
        }
    }
    return {};
}

// An invalid time gives an empty text, which parseRecord reads back as an invalid time.
QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

QString updateOutcomeText(UpdateOutcome outcome)
{
    return textOf(outcomeTexts, outcome);
}

QString updateRelaunchText(UpdateRelaunch relaunch)
{
    return textOf(relaunchTexts, relaunch);
}

QString updateReasonText(UpdateReason reason)
{
    return textOf(reasonTexts, reason);
}

namespace {

// Fields that may have no value are left out rather than written as a placeholder, so that
// parseRecord can tell "not known" from false or 0.
QByteArray recordJson(const UpdateRecord &record)
{
    QJsonObject json{
        {QStringLiteral("launchId"), bounded(record.launchId)},
        {QStringLiteral("updaterVersion"), bounded(record.updaterVersion)},
        {QStringLiteral("pid"), static_cast<qint64>(record.pid)},
        {QStringLiteral("started"), timeText(record.started)},
        {QStringLiteral("outcome"), updateOutcomeText(record.outcome)},
        {QStringLiteral("restartRequired"), record.restartRequired},
        {QStringLiteral("updaterLog"), bounded(record.updaterLog)},
        {QStringLiteral("setupLog"), bounded(record.setupLog)},
        {QStringLiteral("reason"), updateReasonText(record.reason)},
        {QStringLiteral("detail"), bounded(record.detail, longestDetail)},
        {QStringLiteral("setupAttempts"), record.setupAttempts},
        {QStringLiteral("applicationVersionBefore"), bounded(record.applicationVersionBefore)},
        {QStringLiteral("applicationVersionAfter"), bounded(record.applicationVersionAfter)},
    };
    if (!record.setupExitMeaning.isEmpty()) {
        json.insert(QStringLiteral("setupExitMeaning"), bounded(record.setupExitMeaning));
    }
    if (record.applicationChanged.has_value()) {
        json.insert(QStringLiteral("applicationChanged"), *record.applicationChanged);
    }
    QJsonArray inUse;
    for (const RunningProgram &program : record.inUse) {
        inUse.append(QJsonObject{{QStringLiteral("name"), bounded(program.name)},
                                 {QStringLiteral("pid"), static_cast<qint64>(program.pid)}});
    }
    json.insert(QStringLiteral("inUse"), inUse);
    if (record.ended.isValid()) {
        json.insert(QStringLiteral("ended"), timeText(record.ended));
    }
    if (record.setupExitCode.has_value()) {
        json.insert(QStringLiteral("setupExitCode"), *record.setupExitCode);
    }
    if (record.relaunch.has_value()) {
        json.insert(QStringLiteral("relaunch"), updateRelaunchText(*record.relaunch));
    }
    // The id and the start mark are written together, as updateSetupRunning needs both. When they
    // are absent they read back as 0 and empty, which means no setup to look for.
    if (record.setupPid > 0) {
        json.insert(QStringLiteral("setupPid"), static_cast<qint64>(record.setupPid));
        json.insert(QStringLiteral("setupStartMark"), bounded(record.setupStartMark));
    }
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

} // namespace

QByteArray updateRecordJson(const UpdateRecord &record)
{
    QByteArray json = recordJson(record);
    // Every text is bounded; only the list of programs in use is not.
    if (json.size() < updateRecordLimit) {
        return json;
    }
    // Works on a copy, so the caller's record keeps its full list. Halving keeps the first entries
    // and ends at an empty list: 5 programs become 2, then 1, then 0.
    UpdateRecord shortened = record;
    while (json.size() >= updateRecordLimit && !shortened.inUse.isEmpty()) {
        shortened.inUse.resize(shortened.inUse.size() / 2);
        json = recordJson(shortened);
    }
    return json;
}

namespace {

// What tells whether a text is a record and whether the setup it names may
// still run: the reading for that question alone leaves the rest (dates
// among them) unread.
std::optional<UpdateRecord> recordHead(const QJsonObject &object)
{
    const std::optional<UpdateOutcome> outcome = valueOf(outcomeTexts, object.value(u"outcome").toString());
    // Never written, so never read either.
    if (!outcome.has_value() || *outcome == UpdateOutcome::interrupted) {
        return std::nullopt;
    }
    UpdateRecord record;
    record.outcome = *outcome;
    // Records of earlier versions name no reason.
    record.reason = valueOf(reasonTexts, object.value(u"reason").toString()).value_or(UpdateReason::none);
    if (record.reason == UpdateReason::interrupted) {
        // Never written, as the outcome of that name.
        return std::nullopt;
    }
    // A missing or non-numeric id reads as 0, which updateSetupRunning takes as no setup.
    record.setupPid = object.value(u"setupPid").toInteger();
    record.setupStartMark = object.value(u"setupStartMark").toString();
    return record;
}

// Text that does not parse gives a null document, which is no object either, so broken JSON and a
// top-level array are refused by the same check.
std::optional<QJsonObject> recordObject(QByteArrayView json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray());
    if (!document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// A file that cannot be read and one that holds no JSON object both give nothing; callers cannot
// tell them apart.
std::optional<QJsonObject> recordObject(const platform::folder_handle &dataFolder)
{
    const platform::result<std::string> text =
        platform::read_file(dataFolder, updateRecordFileName, static_cast<std::size_t>(updateRecordLimit));
    if (!text) {
        return std::nullopt;
    }
    return recordObject(QByteArrayView(text->data(), static_cast<qsizetype>(text->size())));
}

// Takes the optional as recordObject returns it, so both public readers can pass their result
// straight on. Beyond recordHead's checks nothing fails: a missing field takes its empty or
// default value.
std::optional<UpdateRecord> parseRecord(const std::optional<QJsonObject> &json)
{
    if (!json) {
        return std::nullopt;
    }
    const QJsonObject &object = *json;
    std::optional<UpdateRecord> head = recordHead(object);
    if (!head) {
        return std::nullopt;
    }
    // Refers to the value inside head, so the fields filled in below are part of what is returned.
    UpdateRecord &record = *head;
    record.launchId = object.value(u"launchId").toString();
    record.updaterVersion = object.value(u"updaterVersion").toString();
    record.pid = object.value(u"pid").toInteger();
    record.started = QDateTime::fromString(object.value(u"started").toString(), Qt::ISODateWithMs).toUTC();
    record.ended = QDateTime::fromString(object.value(u"ended").toString(), Qt::ISODateWithMs).toUTC();
    // The type is checked first because 0 is a real exit code: without the check, a record with no
    // code would read as one whose setup ended with 0.
    if (const QJsonValue exitCode = object.value(u"setupExitCode"); exitCode.isDouble()) {
        record.setupExitCode = exitCode.toInt();
    }
    record.restartRequired = object.value(u"restartRequired").toBool();
    record.relaunch = valueOf(relaunchTexts, object.value(u"relaunch").toString());
    record.updaterLog = object.value(u"updaterLog").toString();
    record.setupLog = object.value(u"setupLog").toString();
    record.detail = object.value(u"detail").toString();
    record.setupExitMeaning = object.value(u"setupExitMeaning").toString();
    record.setupAttempts = object.value(u"setupAttempts").toInt();
    if (const QJsonValue changed = object.value(u"applicationChanged"); changed.isBool()) {
        record.applicationChanged = changed.toBool();
    }
    record.applicationVersionBefore = object.value(u"applicationVersionBefore").toString();
    record.applicationVersionAfter = object.value(u"applicationVersionAfter").toString();
    // A missing list reads as empty. An entry that is no object still adds a program, with an
    // empty name and id 0.
    for (const QJsonValue &entry : object.value(u"inUse").toArray()) {
        const QJsonObject program = entry.toObject();
        record.inUse.append(RunningProgram{program.value(u"name").toString(), program.value(u"pid").toInteger()});
    }
    return head;
}

} // namespace

std::optional<UpdateRecord> parseUpdateRecord(QByteArrayView json)
{
    return parseRecord(recordObject(json));
}

std::optional<UpdateRecord> readUpdateRecord(const platform::folder_handle &dataFolder)
{
    return parseRecord(recordObject(dataFolder));
}

// Stops at recordHead, so a record whose dates or other details are damaged still answers. Without
// a readable record the answer is false.
bool recordedSetupRunning(const platform::folder_handle &dataFolder)
{
    const std::optional<QJsonObject> json = recordObject(dataFolder);
    const std::optional<UpdateRecord> head = json ? recordHead(*json) : std::nullopt;
    return head && updateSetupRunning(*head);
}

bool updateSetupRunning(const UpdateRecord &record)
{
    // The upper bound protects the cast below: 4294967296 would otherwise become process id 0. An
    // empty mark is refused because the id alone cannot tell the setup from a later process with
    // the same id.
    if (record.outcome != UpdateOutcome::running || record.setupPid <= 0 || record.setupPid > std::int64_t{UINT32_MAX}
        || record.setupStartMark.isEmpty()) {
        return false;
    }
    return platform::process_alive(
        platform::process_identity{static_cast<std::uint32_t>(record.setupPid), record.setupStartMark.toStdString()});
}

std::optional<RelaunchAfterUpdate> relaunchAfterUpdate()
{
    const QByteArray outcome = qgetenv(updateOutcomeVariable);
    // An unset variable reads as empty and so ends here, as does any other word; the launch id and
    // the reason are looked at only after this check.
    if (outcome != "succeeded" && outcome != "unchanged") {
        return std::nullopt;
    }
    // An unset or unknown reason becomes none, even when the outcome is "unchanged", so none alone
    // does not prove a success.
    return RelaunchAfterUpdate{
        outcome == "succeeded", qEnvironmentVariable(updateLaunchIdVariable),
        valueOf(reasonTexts, qEnvironmentVariable(updateReasonVariable)).value_or(UpdateReason::none)};
}

std::optional<UpdateRecord> lastUpdateRecord()
{
    // Read as the updater wrote it: through its own folder, never a link,
    // and as it stands; no update ran when it is missing.
    const platform::result<platform::folder_handle> folder = openExistingDataFolder();
    if (!folder) {
        return std::nullopt;
    }
    std::optional<UpdateRecord> record = readUpdateRecord(*folder);
    // A finished outcome is final and returned as read; only "running" can be out of date and
    // needs the lock and the process asked.
    if (!record.has_value() || record->outcome != UpdateOutcome::running) {
        return record;
    }
    // The lock goes with its updater, whatever process is given its id
    // later; a setup that outlived a killed updater still works on the
    // installation. When the lock cannot be asked, the update is taken to go on.
    const platform::result<bool> held = platform::update_lock_held(*folder);
    // All three must hold: the lock could be asked, nobody holds it, and the recorded setup is
    // gone. Only the returned copy changes; the file still says "running", so each call decides
    // afresh.
    if (held && !*held && !updateSetupRunning(*record)) {
        record->outcome = UpdateOutcome::interrupted;
        record->reason = UpdateReason::interrupted;
    }
    return record;
}

} // namespace utils
