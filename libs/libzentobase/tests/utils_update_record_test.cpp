// The reader of how the last update went: the record's text both ways, the
// environment of a process that the updater started again, and the record
// file of the product's data folder, "running" of a gone updater read as
// interrupted.

#include "test_support/scoped_data_home.h"
#include "utils/update_record.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>
#include <utility>
#include <vector>

namespace {

using utils::UpdateOutcome;
using utils::UpdateRecord;
using utils::UpdateRelaunch;

UpdateRecord endedRecord()
{
    UpdateRecord record;
    record.launchId = QStringLiteral("k3v0q9zt1m5bx2a7wj4e");
    record.updaterVersion = QStringLiteral("9.24.1");
    record.pid = 41880;
    record.started = QDateTime(QDate(2026, 5, 6), QTime(8, 15, 1, 5), Qt::UTC);
    record.ended = QDateTime(QDate(2026, 5, 6), QTime(8, 15, 9, 120), Qt::UTC);
    record.outcome = UpdateOutcome::failed;
    record.setupExitCode = 3;
    record.restartRequired = false;
    record.relaunch = UpdateRelaunch::none;
    record.updaterLog = QStringLiteral("updater-production-20260506-1015-k3v0q9zt1m5bx2a7wj4e.log");
    record.setupLog = QStringLiteral("setup-20260506-1015-k3v0q9zt1m5bx2a7wj4e.log");
    record.reason = utils::UpdateReason::setupFailed;
    record.detail = QStringLiteral("cancelled");
    record.setupExitMeaning = QStringLiteral("cancelled");
    record.setupAttempts = 1;
    record.applicationChanged = false;
    record.applicationVersionBefore = QStringLiteral("9.24.0.0");
    record.applicationVersionAfter = QStringLiteral("9.24.0.0");
    record.inUse = {{QStringLiteral("corventa-tray"), 4410}, {QStringLiteral("corventa"), 4412}};
    return record;
}

void expectSame(const UpdateRecord &read, const UpdateRecord &written)
{
    EXPECT_EQ(read.launchId, written.launchId);
    EXPECT_EQ(read.updaterVersion, written.updaterVersion);
    EXPECT_EQ(read.pid, written.pid);
    EXPECT_EQ(read.started, written.started);
    EXPECT_EQ(read.ended, written.ended);
    EXPECT_EQ(read.outcome, written.outcome);
    EXPECT_EQ(read.setupExitCode, written.setupExitCode);
    EXPECT_EQ(read.restartRequired, written.restartRequired);
    EXPECT_EQ(read.relaunch, written.relaunch);
    EXPECT_EQ(read.updaterLog, written.updaterLog);
    EXPECT_EQ(read.setupLog, written.setupLog);
    EXPECT_EQ(read.reason, written.reason);
    EXPECT_EQ(read.detail, written.detail);
    EXPECT_EQ(read.setupExitMeaning, written.setupExitMeaning);
    EXPECT_EQ(read.setupAttempts, written.setupAttempts);
    EXPECT_EQ(read.applicationChanged, written.applicationChanged);
    EXPECT_EQ(read.applicationVersionBefore, written.applicationVersionBefore);
    EXPECT_EQ(read.applicationVersionAfter, written.applicationVersionAfter);
    EXPECT_EQ(read.inUse, written.inUse);
}

TEST(UtilsUpdateRecord, TextGoesBothWaysWithUtcTimes)
{
    UpdateRecord running = endedRecord();
    running.outcome = UpdateOutcome::running;
    running.ended = {};
    running.setupExitCode.reset();
    running.relaunch.reset();
    running.setupLog.clear();
    UpdateRecord restarted = endedRecord();
    restarted.outcome = UpdateOutcome::succeeded;
    restarted.setupExitCode = 3010;
    restarted.restartRequired = true;
    restarted.relaunch = UpdateRelaunch::updated;
    restarted.reason = utils::UpdateReason::none;
    restarted.detail.clear();
    restarted.setupExitMeaning.clear();
    restarted.applicationChanged.reset();
    restarted.inUse.clear();

    for (const UpdateRecord &record : {endedRecord(), running, restarted}) {
        const QByteArray json = utils::updateRecordJson(record);
        const std::optional<UpdateRecord> read = utils::parseUpdateRecord(json);
        ASSERT_TRUE(read.has_value()) << json.toStdString();
        expectSame(*read, record);
    }
    const QByteArray json = utils::updateRecordJson(endedRecord());
    EXPECT_TRUE(json.contains(R"("started": "2026-05-06T08:15:01.005Z")")) << json.toStdString();
    EXPECT_TRUE(json.contains(R"("outcome": "failed")")) << json.toStdString();
    EXPECT_FALSE(utils::updateRecordJson(running).contains("\"ended\""));
    EXPECT_FALSE(utils::updateRecordJson(running).contains("\"relaunch\""));
    EXPECT_FALSE(utils::updateRecordJson(restarted).contains("\"applicationChanged\""));
    EXPECT_TRUE(json.contains(R"("reason": "setup-failed")")) << json.toStdString();
}

TEST(UtilsUpdateRecord, WordsOfEveryValue)
{
    EXPECT_EQ(utils::updateOutcomeText(UpdateOutcome::notStarted), QStringLiteral("not-started"));
    EXPECT_EQ(utils::updateOutcomeText(UpdateOutcome::interrupted), QStringLiteral("interrupted"));
    EXPECT_EQ(utils::updateRelaunchText(UpdateRelaunch::unchanged), QStringLiteral("unchanged"));
    EXPECT_EQ(utils::updateRelaunchText(UpdateRelaunch::failed), QStringLiteral("failed"));
    EXPECT_EQ(utils::updateReasonText(utils::UpdateReason::setupNotStarted), QStringLiteral("setup-not-started"));
    EXPECT_EQ(utils::updateReasonText(utils::UpdateReason::publisherMismatch), QStringLiteral("publisher-mismatch"));
}

TEST(UtilsUpdateRecord, TextThatIsNoRecordGivesNothing)
{
    for (const char *text : {"", "{", "[]", "{}", R"({"outcome": "maybe"})", R"({"outcome": 1})",
                             R"({"outcome": "interrupted"})", R"({"outcome": "failed", "reason": "interrupted"})"}) {
        EXPECT_FALSE(utils::parseUpdateRecord(QByteArrayView(text)).has_value()) << text;
    }
    // A record of an earlier version, without a reason.
    const std::optional<UpdateRecord> old = utils::parseUpdateRecord(QByteArrayView(R"({"outcome": "not-started"})"));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->reason, utils::UpdateReason::none);
}

class ScopedVariable {
public:
    ScopedVariable(const char *name, std::optional<QByteArray> value)
        : m_name(name)
        , m_saved(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    ~ScopedVariable() { set(m_saved); }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    void set(const std::optional<QByteArray> &value) const
    {
        if (value.has_value()) {
            qputenv(m_name, *value);
        } else {
            qunsetenv(m_name);
        }
    }

    const char *m_name;
    std::optional<QByteArray> m_saved;
};

TEST(UtilsUpdateRecord, EnvironmentTellsARelaunchedProcess)
{
    struct Case {
        std::optional<QByteArray> outcome;
        std::optional<bool> updated;
    };
    const std::vector<Case> cases{
        {"succeeded", true}, {"unchanged", false}, {std::nullopt, std::nullopt},
        {"", std::nullopt},  {"failed", std::nullopt}, {"Succeeded", std::nullopt},
    };
    const ScopedVariable id(utils::updateLaunchIdVariable, QByteArray("run-7"));
    const ScopedVariable reason(utils::updateReasonVariable, QByteArray("digest-mismatch"));
    for (const Case &c : cases) {
        const ScopedVariable outcome(utils::updateOutcomeVariable, c.outcome);
        const std::optional<utils::RelaunchAfterUpdate> relaunch = utils::relaunchAfterUpdate();
        ASSERT_EQ(relaunch.has_value(), c.updated.has_value()) << c.outcome.value_or("(unset)").toStdString();
        if (relaunch.has_value()) {
            EXPECT_EQ(relaunch->updated, *c.updated);
            EXPECT_EQ(relaunch->launchId, QStringLiteral("run-7"));
            EXPECT_EQ(relaunch->reason, utils::UpdateReason::digestMismatch);
        }
    }
}

class UtilsLastUpdate : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        product = temp.path() + QStringLiteral("/corventa");
    }

    void write(const UpdateRecord &record) const
    {
        ASSERT_TRUE(QDir().mkpath(product));
        QFile file(product + QStringLiteral("/last-update.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(utils::updateRecordJson(record));
    }

    QTemporaryDir temp;
    const test_support::ScopedDataHome dataHome{temp.path()};
    QString product;
};

TEST_F(UtilsLastUpdate, NoRecordGivesNothingAndMakesNoFolder)
{
    EXPECT_FALSE(utils::lastUpdateRecord().has_value());
    EXPECT_FALSE(QFile::exists(product));
}

TEST_F(UtilsLastUpdate, EndedRecordIsReadAsWritten)
{
    write(endedRecord());
    const std::optional<UpdateRecord> read = utils::lastUpdateRecord();
    ASSERT_TRUE(read.has_value());
    expectSame(*read, endedRecord());
}

TEST_F(UtilsLastUpdate, RunningIsInterruptedOnceItsUpdaterIsGone)
{
    UpdateRecord record = endedRecord();
    record.outcome = UpdateOutcome::running;
    record.pid = QCoreApplication::applicationPid();
    write(record);
    std::optional<UpdateRecord> read = utils::lastUpdateRecord();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->outcome, UpdateOutcome::running);

    // A process that has ended and been waited for: its id names nothing now.
    QProcess ended;
    ended.start(QStringLiteral(LAUNCH_ID_PRINTER), QStringList());
    ASSERT_TRUE(ended.waitForStarted(30'000));
    record.pid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(30'000));
    write(record);
    read = utils::lastUpdateRecord();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->outcome, UpdateOutcome::interrupted);
    EXPECT_EQ(read->reason, utils::UpdateReason::interrupted);
}

} // namespace
