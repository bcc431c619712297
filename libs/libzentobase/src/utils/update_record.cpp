#include "utils/update_record.h"

#include "platform/files.h"
#include "platform/processes.h"
#include "utils/build_identity.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <array>
#include <utility>

namespace utils {

namespace {

// Far more than a record takes; a larger file is no record.
constexpr std::size_t largestRecord = 64 * 1024;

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

QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Whether the process with this id still runs; when that cannot be told, it
// is taken to run.
bool processRunning(std::int64_t pid)
{
    if (pid <= 0 || pid > std::int64_t{UINT32_MAX}) {
        return false;
    }
    const platform::result<platform::process_handle> process = platform::open_process(static_cast<std::uint32_t>(pid));
    return !process || (process->is_open() && platform::process_running(*process));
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

QByteArray updateRecordJson(const UpdateRecord &record)
{
    QJsonObject json{
        {QStringLiteral("launchId"), record.launchId},
        {QStringLiteral("updaterVersion"), record.updaterVersion},
        {QStringLiteral("pid"), static_cast<qint64>(record.pid)},
        {QStringLiteral("started"), timeText(record.started)},
        {QStringLiteral("outcome"), updateOutcomeText(record.outcome)},
        {QStringLiteral("restartRequired"), record.restartRequired},
        {QStringLiteral("updaterLog"), record.updaterLog},
        {QStringLiteral("setupLog"), record.setupLog},
        {QStringLiteral("reason"), updateReasonText(record.reason)},
        {QStringLiteral("detail"), record.detail},
        {QStringLiteral("setupAttempts"), record.setupAttempts},
        {QStringLiteral("applicationVersionBefore"), record.applicationVersionBefore},
        {QStringLiteral("applicationVersionAfter"), record.applicationVersionAfter},
    };
    if (!record.setupExitMeaning.isEmpty()) {
        json.insert(QStringLiteral("setupExitMeaning"), record.setupExitMeaning);
    }
    if (record.applicationChanged.has_value()) {
        json.insert(QStringLiteral("applicationChanged"), *record.applicationChanged);
    }
    QJsonArray inUse;
    for (const RunningProgram &program : record.inUse) {
        inUse.append(QJsonObject{{QStringLiteral("name"), program.name},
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
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

std::optional<UpdateRecord> parseUpdateRecord(QByteArrayView json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray());
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const std::optional<UpdateOutcome> outcome = valueOf(outcomeTexts, object.value(u"outcome").toString());
    // Never written, so never read either.
    if (!outcome.has_value() || *outcome == UpdateOutcome::interrupted) {
        return std::nullopt;
    }
    UpdateRecord record;
    record.outcome = *outcome;
    record.launchId = object.value(u"launchId").toString();
    record.updaterVersion = object.value(u"updaterVersion").toString();
    record.pid = object.value(u"pid").toInteger();
    record.started = QDateTime::fromString(object.value(u"started").toString(), Qt::ISODateWithMs).toUTC();
    record.ended = QDateTime::fromString(object.value(u"ended").toString(), Qt::ISODateWithMs).toUTC();
    if (const QJsonValue exitCode = object.value(u"setupExitCode"); exitCode.isDouble()) {
        record.setupExitCode = exitCode.toInt();
    }
    record.restartRequired = object.value(u"restartRequired").toBool();
    record.relaunch = valueOf(relaunchTexts, object.value(u"relaunch").toString());
    record.updaterLog = object.value(u"updaterLog").toString();
    record.setupLog = object.value(u"setupLog").toString();
    // Records of earlier versions name no reason.
    record.reason = valueOf(reasonTexts, object.value(u"reason").toString()).value_or(UpdateReason::none);
    if (record.reason == UpdateReason::interrupted) {
        // Never written, as the outcome of that name.
        return std::nullopt;
    }
    record.detail = object.value(u"detail").toString();
    record.setupExitMeaning = object.value(u"setupExitMeaning").toString();
    record.setupAttempts = object.value(u"setupAttempts").toInt();
    if (const QJsonValue changed = object.value(u"applicationChanged"); changed.isBool()) {
        record.applicationChanged = changed.toBool();
    }
    record.applicationVersionBefore = object.value(u"applicationVersionBefore").toString();
    record.applicationVersionAfter = object.value(u"applicationVersionAfter").toString();
    for (const QJsonValue &entry : object.value(u"inUse").toArray()) {
        const QJsonObject program = entry.toObject();
        record.inUse.append(RunningProgram{program.value(u"name").toString(), program.value(u"pid").toInteger()});
    }
    return record;
}

std::optional<RelaunchAfterUpdate> relaunchAfterUpdate()
{
    const QByteArray outcome = qgetenv(updateOutcomeVariable);
    if (outcome != "succeeded" && outcome != "unchanged") {
        return std::nullopt;
    }
    return RelaunchAfterUpdate{
        outcome == "succeeded", qEnvironmentVariable(updateLaunchIdVariable),
        valueOf(reasonTexts, qEnvironmentVariable(updateReasonVariable)).value_or(UpdateReason::none)};
}

std::optional<UpdateRecord> lastUpdateRecord()
{
    // The folder is looked at, never made: no update ran when it is missing.
    const QString location =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).absolutePath();
    if (!QFileInfo(QDir(location).filePath(productName())).isDir()) {
        return std::nullopt;
    }
    const platform::result<platform::folder_handle> parent = platform::open_folder(location.toStdString());
    if (!parent) {
        return std::nullopt;
    }
    // Read as the updater wrote it: through its own folder, never a link.
    const platform::result<platform::folder_handle> folder =
        platform::open_private_folder(*parent, productName().toStdString());
    if (!folder) {
        return std::nullopt;
    }
    const platform::result<std::string> text = platform::read_file(*folder, updateRecordFileName, largestRecord);
    if (!text) {
        return std::nullopt;
    }
    std::optional<UpdateRecord> record =
        parseUpdateRecord(QByteArrayView(text->data(), static_cast<qsizetype>(text->size())));
    if (record.has_value() && record->outcome == UpdateOutcome::running && !processRunning(record->pid)) {
        record->outcome = UpdateOutcome::interrupted;
        record->reason = UpdateReason::interrupted;
    }
    return record;
}

} // namespace utils
