// The reader of how the last update went: the record's text both ways, the
// environment of a process that the updater started again, and the record
// file of the product's data folder, "running" of a gone update read as
// interrupted, and the longest record.

#include "platform/files.h"
#include "platform/processes.h"
#include "platform/update_lock.h"
#include "test_support/scoped_data_home.h"
#include "utils/update_record.h"
#include "utils/update_record_file.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using utils::UpdateOutcome;
using utils::UpdateRecord;
using utils::UpdateRelaunch;

// Stands for an update that ran to its end and failed: setup exit code 3, no restart, no relaunch,
// two programs in use. The other tests start from a copy and change only the fields their case
// turns on, so a new value here reaches nearly all of them.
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

// Compares field by field with EXPECT, so one run shows each field that was lost on the way. The
// setup's process id and start mark are not compared here; the lock test checks the id and the
// longest-record test the mark.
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

// Writes and parses three shapes of record: one with an end, one still running whose end, exit
// code and relaunch are unset, and one that succeeded with a restart due. Together they cover
// optional fields both present and absent.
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
        // ASSERT rather than EXPECT, because the next step dereferences the optional, which is
        // undefined when it is empty.
        const std::optional<UpdateRecord> read = utils::parseUpdateRecord(json);
        ASSERT_TRUE(read.has_value()) << json.toStdString();
        expectSame(*read, record);
    }
    const QByteArray json = utils::updateRecordJson(endedRecord());
    // Pins the exact form of a time: the 5 milliseconds of endedRecord() come out as three digits,
    // .005, followed by Z for UTC.
    EXPECT_TRUE(json.contains(R"("started": "2026-05-06T08:15:01.005Z")")) << json.toStdString();
    EXPECT_TRUE(json.contains(R"("outcome": "failed")")) << json.toStdString();
    // An unset value leaves its key out altogether instead of writing null or an empty text, so a
    // missing key is how the reader learns that something is not known yet.
    EXPECT_FALSE(utils::updateRecordJson(running).contains("\"ended\""));
    EXPECT_FALSE(utils::updateRecordJson(running).contains("\"relaunch\""));
    EXPECT_FALSE(utils::updateRecordJson(restarted).contains("\"applicationChanged\""));
    EXPECT_TRUE(json.contains(R"("reason": "setup-failed")")) << json.toStdString();
}

// These words are the stored format, not display text. An outcome word that the parser does not
// know makes it refuse the whole record, so renaming one would make records already on disk
// unreadable.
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
    // From broken JSON to a wrong top-level type, a missing outcome, an unknown word and a number
    // in place of a word. The last two show that "interrupted", though it has a text, is refused
    // as a stored outcome or reason: it is a judgement made while reading.
    for (const char *text : {"", "{", "[]", "{}", R"({"outcome": "maybe"})", R"({"outcome": 1})",
                             R"({"outcome": "interrupted"})", R"({"outcome": "failed", "reason": "interrupted"})"}) {
        EXPECT_FALSE(utils::parseUpdateRecord(QByteArrayView(text)).has_value()) << text;
    }
    // A record of an earlier version, without a reason.
    const std::optional<UpdateRecord> old = utils::parseUpdateRecord(QByteArrayView(R"({"outcome": "not-started"})"));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->reason, utils::UpdateReason::none);
}

// Sets an environment variable for the length of a scope and puts the earlier state back in the
// destructor; an empty optional means unset. The environment belongs to the whole process, so
// without this one test's values would leak into the next. Copying is deleted, since a second
// owner would restore twice.
class ScopedVariable {
public:
    // The old value is saved in the initializer list, before set() overwrites it. Asking
    // qEnvironmentVariableIsSet first keeps "unset" apart from "set but empty". Only the pointer
    // to the name is kept, so the name must outlive the object.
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

// An empty "updated" means that no relaunch may be reported. Just the exact words "succeeded" and
// "unchanged" count, giving true and false; an unset, empty, other or differently cased word gives
// nothing.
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
    // The launch id and the reason stay set through all the cases, so the outcome variable alone
    // decides whether the process counts as started again.
    const ScopedVariable id(utils::updateLaunchIdVariable, QByteArray("run-7"));
    const ScopedVariable reason(utils::updateReasonVariable, QByteArray("digest-mismatch"));
    for (const Case &c : cases) {
        // Lives for one pass of the loop, so each case starts from the environment as it was
        // before the loop and not from the previous case's word.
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

// This process as a record names a setup: its id and its start mark.
platform::process_identity ownIdentity()
{
    // Failure yields a default identity instead of stopping here; the callers check that its start
    // mark is not empty before they build cases on it.
    return platform::identify_process(static_cast<std::uint32_t>(QCoreApplication::applicationPid()))
        .value_or(platform::process_identity{});
}

// Points the data home at a fresh temporary folder, so that the tests never touch a real record.
// SetUp only works out the product folder's path and does not create it, which lets a test check
// that reading leaves it absent; write() creates it when needed.
class UtilsLastUpdate : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        product = temp.path() + QStringLiteral("/corventa");
    }

    void write(const UpdateRecord &record) const
    {
        // A failed ASSERT leaves only this helper and not the calling test. The file is flushed
        // and closed when it goes out of scope, so a reader called after write() sees the complete
        // text.
        ASSERT_TRUE(QDir().mkpath(product));
        QFile file(product + QStringLiteral("/last-update.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(utils::updateRecordJson(record));
    }

    QTemporaryDir temp;
    // Must be declared after temp: members are initialised in order of declaration, and this one
    // needs temp's path. Destruction runs the other way, so the data home is restored before the
    // folder is deleted.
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
    // No lock is held here, yet the outcome is still read as failed: only a record that says
    // "running" is judged again by the lock and the setup.
    write(endedRecord());
    const std::optional<UpdateRecord> read = utils::lastUpdateRecord();
    ASSERT_TRUE(read.has_value());
    expectSame(*read, endedRecord());
}

// The lock says whether the updater still runs, not its process id, which
// another process may have by now; a setup that outlived its updater keeps
// the update going, a process with the setup's id but another start does not.
TEST_F(UtilsLastUpdate, RunningIsJudgedByTheLockAndTheSetupItself)
{
    const platform::process_identity self = ownIdentity();
    // Without a start mark the live-setup case would have nothing to match and would prove
    // nothing.
    ASSERT_FALSE(self.start.empty());
    // A setupPid of 0 with an empty mark is a record that names no setup. The last two cases carry
    // the same live process id and differ only in the mark, so the mark alone turns running into
    // interrupted.
    struct Case {
        const char *name;
        bool locked;
        std::int64_t setupPid;
        QString setupStartMark;
        UpdateOutcome outcome;
    };
    const std::vector<Case> cases{
        {"updater-holds-the-lock", true, 0, {}, UpdateOutcome::running},
        {"lock-free-pid-of-a-live-process", false, 0, {}, UpdateOutcome::interrupted},
        {"setup-outlived-its-updater", false, self.pid, QString::fromStdString(self.start), UpdateOutcome::running},
        {"setup-pid-reused", false, self.pid, QStringLiteral("other/1"), UpdateOutcome::interrupted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRecord record = endedRecord();
        record.outcome = UpdateOutcome::running;
        record.reason = utils::UpdateReason::none;
        // The updater's id belongs to a live process, this one.
        record.pid = QCoreApplication::applicationPid();
        record.setupPid = c.setupPid;
        record.setupStartMark = c.setupStartMark;
        // Has to come before the holder thread, because write() creates the product folder that
        // the thread opens to take its lock.
        write(record);
        // Held by a thread of its own: the Windows mutex would let its own
        // holder take it again.
        std::promise<bool> taken;
        // Two promises keep the steps in order: "taken" tells the test that the lock attempt is
        // over, and "done" tells the thread that the record has been read and it may let its local
        // lock go.
        std::promise<void> done;
        std::thread holder;
        if (c.locked) {
            holder = std::thread([&] {
                // A folder or lock that cannot be had falls back to a default handle, so the
                // thread still answers through "taken" and the test fails with a message instead
                // of waiting for ever.
                const platform::folder_handle folder =
                    platform::open_folder(product.toStdString()).value_or(platform::folder_handle());
                const platform::update_lock lock =
                    platform::acquire_update_lock(folder).value_or(platform::update_lock());
                taken.set_value(lock.is_open());
                done.get_future().wait();
            });
            // EXPECT on purpose: an ASSERT would return while the thread is still joinable, and
            // destroying a joinable std::thread ends the whole process.
            EXPECT_TRUE(taken.get_future().get());
        }
        const std::optional<UpdateRecord> read = utils::lastUpdateRecord();
        // The thread is released and joined before the ASSERT below, which may leave the test
        // early, for the same reason.
        if (c.locked) {
            done.set_value();
            holder.join();
        }
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->outcome, c.outcome);
        // The file says no reason in each case, so "interrupted" can only come from the reader,
        // which sets it together with the outcome.
        EXPECT_EQ(read->reason, c.outcome == UpdateOutcome::interrupted ? utils::UpdateReason::interrupted
                                                                         : utils::UpdateReason::none);
        EXPECT_EQ(read->setupPid, c.setupPid);
    }
}

// The updater's question before it starts, answered from the fields that
// decide it alone, as the whole reading answers it.
TEST_F(UtilsLastUpdate, SetupStillRunningAsTheWholeRecordSays)
{
    const platform::process_identity self = ownIdentity();
    ASSERT_FALSE(self.start.empty());
    // All cases name this live process as the setup. It counts as running only with a matching
    // mark, an outcome of running and a record the parser accepts; the last case fails on its
    // reason, which the parser refuses.
    struct Case {
        const char *name;
        UpdateOutcome outcome;
        utils::UpdateReason reason;
        QString setupStartMark;
        bool running;
    };
    const QString mark = QString::fromStdString(self.start);
    const std::vector<Case> cases{
        {"setup-alive", UpdateOutcome::running, utils::UpdateReason::none, mark, true},
        {"setup-pid-reused", UpdateOutcome::running, utils::UpdateReason::none, QStringLiteral("other/1"), false},
        {"update-ended", UpdateOutcome::succeeded, utils::UpdateReason::none, mark, false},
        {"reason-never-written", UpdateOutcome::running, utils::UpdateReason::interrupted, mark, false},
    };
    // Uses EXPECT because ASSERT returns without a value, which a lambda that returns a handle
    // cannot do. The folder is made before any record, so the "no record" check below meets a
    // folder that exists but is empty.
    const platform::folder_handle folder = [&] {
        EXPECT_TRUE(QDir().mkpath(product));
        return platform::open_folder(product.toStdString()).value_or(platform::folder_handle());
    }();
    ASSERT_TRUE(folder.is_open());
    EXPECT_FALSE(utils::recordedSetupRunning(folder)) << "no record";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRecord record = endedRecord();
        record.outcome = c.outcome;
        record.reason = c.reason;
        record.setupPid = self.pid;
        record.setupStartMark = c.setupStartMark;
        write(record);
        const std::optional<UpdateRecord> whole = utils::readUpdateRecord(folder);
        // Both ways of asking must agree in each case. When the whole record is refused there is
        // nothing to pass on, and the left side of the && already gives false.
        EXPECT_EQ(whole && utils::updateSetupRunning(*whole), c.running);
        EXPECT_EQ(utils::recordedSetupRunning(folder), c.running);
    }
    // The record of a live setup without its closing brace.
    UpdateRecord live = endedRecord();
    // Complete, this would be the "setup-alive" case and give true, so a false below can only come
    // from the missing brace.
    live.outcome = UpdateOutcome::running;
    live.reason = utils::UpdateReason::none;
    live.setupPid = self.pid;
    live.setupStartMark = mark;
    QByteArray cut = utils::updateRecordJson(live);
    // The last closing brace is that of the outer object. The fields that decide the answer are
    // all still in the text, so a reader that merely searched for them would wrongly find a
    // running setup.
    cut.truncate(cut.lastIndexOf('}'));
    QFile file(product + QStringLiteral("/last-update.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(cut);
    // Closed by hand because the file object is still in scope at the check, and unflushed bytes
    // would not be seen by the reader.
    file.close();
    EXPECT_FALSE(utils::recordedSetupRunning(folder)) << "no JSON";
}

#if !defined(_WIN32)
// A reader asks and changes nothing: not the folder's mode, and no lock
// file where none was.
TEST_F(UtilsLastUpdate, ReadingChangesNothing)
{
    UpdateRecord record = endedRecord();
    record.outcome = UpdateOutcome::running;
    write(record);
    // Mode 0750. The group bits matter: a reader that narrowed the folder to its owner would be
    // caught by the comparison below.
    constexpr auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
    ASSERT_TRUE(QFile::setPermissions(product, mode));
    // Taken after write(), so it holds the record file; hidden entries are included so that a new
    // lock file with a leading dot would show up too.
    const QStringList before = QDir(product).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    const std::optional<UpdateRecord> read = utils::lastUpdateRecord();
    ASSERT_TRUE(read.has_value());
    // The outcome changed from the stored "running", which shows that the reader did look for a
    // lock holder and still left no trace.
    EXPECT_EQ(read->outcome, UpdateOutcome::interrupted);
    // Qt also reports the rights of the current user in separate User flags. They are masked out,
    // since the mode to compare holds only owner and group flags.
    EXPECT_EQ(QFile::permissions(product) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
              mode);
    EXPECT_EQ(QDir(product).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}
#endif

// Whatever the values, the writer stays below the reader's limit, and what
// it keeps of a text is its beginning, never half of a surrogate pair.
TEST(UtilsUpdateRecord, TheLongestRecordStaysReadable)
{
    // Control characters are written at six bytes each; a pair of surrogates
    // sits astride every cut of an odd length.
    const QString escaped = QString(100'000, QChar(u'\x01'));
    // The leading x moves each pair by one unit, so the pairs begin at odd positions. The text is
    // 100,001 UTF-16 units long.
    const QString pairs = QStringLiteral("x") + QString::fromUcs4(std::u32string(50'000, U'\U0001F600').c_str());
    UpdateRecord record = endedRecord();
    for (QString *text : {&record.launchId, &record.updaterVersion, &record.updaterLog, &record.setupLog,
                          &record.setupExitMeaning, &record.applicationVersionBefore, &record.applicationVersionAfter,
                          &record.setupStartMark}) {
        *text = escaped;
    }
    record.detail = pairs;
    record.setupPid = 4711;
    // The list repeats one implicitly shared string, so 10,000 names of 100,000 units cost little
    // memory here, while written in full they would go far past any sensible limit.
    record.inUse = QList<utils::RunningProgram>(10'000, utils::RunningProgram{escaped, 4412});

    const QByteArray json = utils::updateRecordJson(record);
    EXPECT_LT(json.size(), utils::updateRecordLimit);
    const std::optional<UpdateRecord> read = utils::parseUpdateRecord(json);
    ASSERT_TRUE(read.has_value());
    // Short texts keep their first 256 units. At six bytes each, such a text takes 1,536 bytes in
    // the JSON.
    EXPECT_EQ(read->launchId, escaped.first(256));
    EXPECT_EQ(read->setupStartMark, escaped.first(256));
    // 2047 units are the x and 1,023 whole pairs; one unit more would keep the first half of the
    // next pair, which is no valid character.
    EXPECT_EQ(read->detail, pairs.first(2047));
    // The list may lose entries and its names may be shortened, so the test asks only that
    // something is left and that the first name is a beginning of the original.
    EXPECT_FALSE(read->inUse.isEmpty());
    EXPECT_TRUE(escaped.startsWith(read->inUse.first().name));
    // Values within the bounds are written whole.
    EXPECT_EQ(utils::parseUpdateRecord(utils::updateRecordJson(endedRecord()))->inUse, endedRecord().inUse);
}

} // namespace
