// The application object run for real in this test process, against child
// programs that record how they were started (updater_test_child). Each test
// runs in a process of its own: one application object per process.

#include "update_app.h"

#include "test_support/capture_hook.h"
#include "child_record.h"
#include "test_support/data_home.h"
#include "test_support/files.h"
#include "updater_log.h"
#include "flog/exception.h"
#include "flog/logger.h"
#include "platform/standard_streams.h"
#include "utils/log_files.h"
#include "utils/redaction.h"
#include "utils/update_record.h"
#include "platform/program_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#if !defined(_WIN32)
#include <csignal>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using flog::testing::captured_entry;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Strings = std::vector<std::string>;

std::string text(const QString &value)
{
    return value.toStdString();
}

// Turns a list into standard strings, so that gmock can compare it with plain literals and print
// it readably when a match fails.
Strings texts(const QStringList &values)
{
    Strings result;
    for (const QString &v : values) {
        result.push_back(text(v));
    }
    return result;
}

class UpdateAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        // Everything lies in a user's folder, so that every logged path has a name to hide.
        root = QDir(temp.path()).filePath(QStringLiteral("home/alice"));
        ASSERT_TRUE(QDir().mkpath(root));
        // Has to come before any application object is made, because the updater opens its log
        // file below this folder during construction.
        ASSERT_TRUE(test_support::setOwnDataHome(QDir(root).filePath(QStringLiteral("data"))));
        // As the updater's main does; children must not notice it.
        platform::survive_broken_pipes();
        // Hooks left from elsewhere would add their own output; with only the capture hook set and
        // the level at debug, entries receives the debug steps as well.
        flog::global_logger.remove_all_hooks();
        flog::global_logger.set_level(flog::level::debug);
        flog::global_logger.add_hook(std::make_unique<flog::testing::capture_hook>(entries));
    }

    // The hook writes into entries, a member of this fixture, so it has to leave the global logger
    // before the fixture is destroyed.
    void TearDown() override { flog::global_logger.remove_all_hooks(); }

    // A child program in the given role; the action is "exit:<code>" or "crash".
    QString child(const QString &role, const QByteArray &action = "exit:0")
    {
        const QString path = test_support::placeProgram(QStringLiteral(UPDATER_TEST_CHILD), root, role);
        EXPECT_FALSE(path.isEmpty()) << text(role);
        // The action travels by environment variable, one for each role, which the setup and the
        // relaunched program inherit. For the role "setup" the name is UPDATER_TEST_CHILD_setup.
        qputenv(QByteArray("UPDATER_TEST_CHILD_") + role.toUtf8(), action);
        return path;
    }

    // Runs an application object until its event loop ends and returns the loop's code.
    int run(updater::Request request, const std::function<void(UpdateApp &)> &prepare = {},
            updater::Timings timings = {})
    {
        // The test's folder is the installation, not this program's, where
        // other tests' programs run.
        UpdateApp app(argc, argv, std::move(request), {.relaunchFolder = root}, timings);
        if (prepare) {
            prepare(app);
        }
        // Ends a hanging run with a code that no real end produces.
        QTimer::singleShot(std::chrono::seconds(60), &app, [] { QCoreApplication::exit(99); });
        setupLogPaths.push_back(utils::logFilePath(QStringLiteral("setup")));
        const int code = app.exec();
        setupLogPaths.push_back(utils::logFilePath(QStringLiteral("setup")));
        // As the harness reads a run of the unsigned updater.exe (updater_run.cpp).
        if (updater_log::platformChecksPublishers) {
            std::erase_if(entries, [](const captured_entry &e) { return e.message == updater_log::publisherNotChecked; });
        }
        return code;
    }

    Strings messages() const
    {
        Strings result;
        for (const captured_entry &e : entries) {
            result.push_back(e.message);
        }
        return result;
    }

    // The one entry with this message; a test failure when there is not exactly one.
    const captured_entry &single(const std::string &message)
    {
        // Points into entries, so the returned reference holds only until another entry is logged.
        // Tests call this after run() has returned.
        const captured_entry *found = nullptr;
        int count = 0;
        for (const captured_entry &e : entries) {
            if (e.message == message) {
                found = &e;
                ++count;
            }
        }
        EXPECT_EQ(count, 1) << message;
        // An empty entry stands in when nothing matched, so the test reports its further
        // differences instead of following a null pointer.
        static const captured_entry none;
        return found != nullptr ? *found : none;
    }

    static Strings keys(const captured_entry &e)
    {
        Strings result;
        for (const flog::field &f : e.fields) {
            result.push_back(f.key);
        }
        return result;
    }

    static std::string value(const captured_entry &e, const std::string &key)
    {
        const std::string *const found = e.value(key);
        // The marker keeps an absent field apart from an empty one: an absent status reads
        // "<missing status>", an empty one reads "".
        return found != nullptr ? *found : "<missing " + key + ">";
    }

    std::string anonymized(const QString &path) const { return text(utils::anonymizeUserPath(path)); }

    QTemporaryDir temp;
    QString root;
    std::vector<captured_entry> entries;
    // The setup's log path as computed right before and right after the run: the
    // updater's own lies in between.
    QStringList setupLogPaths;

    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // are members here and not locals of a helper.
    int argc = 1;
    char name[32] = "update_app_tests";
    char *argv[2] = {name, nullptr};
};

// The entries that a run without an expected digest logs up to the start of the setup; the failure
// cases append their own to them.
const Strings launchEntries = {"updater app starting", "updater status", "launching setup process"};

TEST_F(UpdateAppTest, SuccessfulSetupIsFollowedByTheRelaunch)
{
    const QString setup = child(QStringLiteral("setup"));
    const QString corventa = child(QStringLiteral("corventa"));
    const QString profile = QDir(root).filePath(QStringLiteral("profile"));
    const QStringList arguments{QStringLiteral("--token=s3cr3t"), QStringLiteral("--token"),
                                QStringLiteral("hunter2"), profile};

    EXPECT_EQ(run({.setup = setup, .relaunch = QStringList{corventa} + arguments}), 0);

    ASSERT_THAT(messages(), ElementsAre("updater app starting", "updater status", "launching setup process",
                                        "setup finished correctly", "setup changed nothing", "updater status",
                                        "update finished successfully", "relaunched corventa successfully"));
    struct Row {
        flog::level level;
        const char *function;
        Strings fieldKeys;
    };
    const std::vector<Row> rows{
        {flog::level::info, "UpdateApp::UpdateApp", {"func", "obj", "version", "arguments", "setup", "pid"}},
        {flog::level::debug, "UpdateApp::statusUpdate", {"func", "obj", "status"}},
        {flog::level::debug, "UpdateApp::launchSetup", {"func", "obj", "setup", "params"}},
        {flog::level::debug, "UpdateApp::setupFinished", {"func", "obj"}},
        {flog::level::warning, "UpdateApp::setupFinished", {"func", "obj", "program"}},
        {flog::level::debug, "UpdateApp::statusUpdate", {"func", "obj", "status"}},
        {flog::level::info, "UpdateApp::statusUpdate", {"func", "obj", "setupProgram"}},
        {flog::level::info, "UpdateApp::relaunchCorventa", {"func", "obj", "processName", "args"}},
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].message);
        EXPECT_EQ(entries[i].level, rows[i].level);
        EXPECT_EQ(entries[i].file, "apps/updater/src/update_app.cpp");
        EXPECT_EQ(keys(entries[i]), rows[i].fieldKeys);
        EXPECT_EQ(value(entries[i], "func"), rows[i].function);
        EXPECT_THAT(value(entries[i], "obj"), StartsWith("UpdateApp("));
        if (i > 0) {
            EXPECT_EQ(value(entries[i], "obj"), value(entries[0], "obj"));
        }
    }

    const captured_entry &start = entries[0];
    EXPECT_EQ(value(start, "version"), "9.24.1");
    EXPECT_EQ(value(start, "pid"), std::to_string(QCoreApplication::applicationPid()));
    EXPECT_EQ(value(entries[1], "status"), "Started");
    EXPECT_EQ(value(entries[5], "status"), "UpdateFinished");

    // The setup starts about two seconds after construction (coarse timers may be 5% early).
    EXPECT_GE(entries[2].time - start.time, 19'000'000);

    // The setup gets exactly the silent switch and its log file beside ours.
    const std::optional<ChildRecord> setupRecord = readRecord(setup);
    ASSERT_TRUE(setupRecord.has_value());
    ASSERT_EQ(setupRecord->arguments.size(), 2);
    const QString setupLog = setupRecord->arguments[1].mid(5);
    EXPECT_THAT(texts(setupRecord->arguments), ElementsAre("/SILENT", "/LOG=" + text(setupLog)));
    // Handed over in the system's own form (backslashes on Windows).
    EXPECT_THAT(texts(setupLogPaths), testing::Contains(text(QDir::fromNativeSeparators(setupLog))));

    // The relaunched application gets the arguments unchanged.
    const std::optional<ChildRecord> relaunchRecord = waitForRecord(corventa);
    ASSERT_TRUE(relaunchRecord.has_value());
    EXPECT_EQ(texts(relaunchRecord->arguments), texts(arguments));
#if !defined(_WIN32)
    // Signals and the parent of a detached process exist only on Linux: the
    // children start with SIGPIPE at its default although we catch it, and the
    // relaunched one outlives us.
    EXPECT_TRUE(seesDefaultSigpipe(*setupRecord));
    EXPECT_NE(relaunchRecord->parent, static_cast<qint64>(QCoreApplication::applicationPid()));
    EXPECT_TRUE(seesDefaultSigpipe(*relaunchRecord));
#endif
#if !defined(_WIN32) && !defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps its own table of handlers, which the framework's
    // vfork child overwrites when it resets SIGPIPE for the program it starts.
    struct sigaction own {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &own), 0);
    EXPECT_NE(own.sa_handler, SIG_DFL);
    EXPECT_NE(own.sa_handler, SIG_IGN);
#endif

    // Logged copies hide the user's name and the token values, nothing else.
    const std::string setupField = value(start, "setup");
    EXPECT_EQ(setupField, anonymized(setup));
    EXPECT_EQ(value(entries[2], "setup"), setupField);
    EXPECT_EQ(value(entries[6], "setupProgram"), setupField);
    EXPECT_EQ(value(entries[4], "program"), anonymized(corventa));
#if defined(_WIN32)
    // Inno Setup's form on Windows: the path in quotes.
    EXPECT_EQ(value(entries[2], "params"), "[/SILENT,/LOG=\"" + anonymized(setupLog) + "\"]");
#else
    EXPECT_EQ(value(entries[2], "params"), "[/SILENT,/LOG=" + anonymized(setupLog) + "]");
#endif
    EXPECT_EQ(value(entries[7], "processName"), anonymized(corventa));
    const std::string startArguments = value(start, "arguments");
    const std::string relaunchArguments = value(entries[7], "args");
    EXPECT_THAT(startArguments, StartsWith("[" + anonymized(corventa) + ",--token=...,"));
    EXPECT_THAT(relaunchArguments, StartsWith("[--token=...,"));
    for (const std::string &logged : {startArguments, relaunchArguments}) {
        EXPECT_THAT(logged, testing::EndsWith("," + anonymized(profile) + "]"));
        EXPECT_THAT(logged, Not(HasSubstr("s3cr3t")));
        EXPECT_THAT(logged, Not(HasSubstr("hunter2")));
    }
    for (const captured_entry &e : entries) {
        for (const flog::field &f : e.fields) {
            EXPECT_THAT(f.value, Not(HasSubstr("alice"))) << e.message << " " << f.key;
        }
    }
}

// A setup that does not succeed ends the run without a relaunch.
struct FailureCase {
    const char *name;
    const char *action; // nullptr: there is no setup program at all
    Strings after;      // the entries that follow launchEntries
    std::string reason; // the entry that says why, with its field
    std::string key;
    std::string value;
    std::string lastKey; // its last field
    std::string why;     // how that field's value begins
};

void PrintTo(const FailureCase &c, std::ostream *out)
{
    *out << c.name;
}

class UpdateAppFailureTest : public UpdateAppTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateAppFailureTest, EndsTheLoopWithoutRelaunch)
{
    const FailureCase &c = GetParam();
    const QString setup = c.action != nullptr ? child(QStringLiteral("setup"), c.action)
                                              : QDir(root).filePath(QStringLiteral("no-such-setup"));
    const QString corventa = child(QStringLiteral("corventa"));

    EXPECT_EQ(run({.setup = setup, .relaunch = {corventa, QStringLiteral("--flag")}}), 0);

    Strings expected = launchEntries;
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_THAT(messages(), ElementsAreArray(expected));

    const captured_entry &reason = single(c.reason);
    EXPECT_EQ(reason.level, flog::level::error);
    EXPECT_EQ(value(reason, c.key), c.value);
    EXPECT_EQ(keys(reason).back(), c.lastKey);
    EXPECT_THAT(value(reason, c.lastKey), StartsWith(c.why));
    if (std::ranges::find(c.after, "setup process crashed") != c.after.end()) {
        const captured_entry &crashed = single("setup process crashed");
        EXPECT_EQ(keys(crashed), (Strings{"func", "obj", "reason"}));
        EXPECT_EQ(value(crashed, "reason"), updater_log::crashReason);
    }

    int failedStatus = 0;
    for (const captured_entry &e : entries) {
        failedStatus += e.message == "updater status" && value(e, "status") == "Failed" ? 1 : 0;
    }
    EXPECT_EQ(failedStatus, 1);

    const captured_entry &failed = single("failed to apply update");
    EXPECT_EQ(failed.level, flog::level::error);
    EXPECT_EQ(keys(failed), (Strings{"func", "obj", "setupProgram"}));
    EXPECT_EQ(value(failed, "setupProgram"), anonymized(setup));
    EXPECT_FALSE(readRecord(corventa).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Setup, UpdateAppFailureTest,
    ::testing::Values(
        FailureCase{"ExitCode3", "exit:3",
                    {"setup process did not finish correctly", "updater status", "failed to apply update"},
                    "setup process did not finish correctly", "exitCode", "3", "meaning", "failed"},
        FailureCase{"Crash", "crash",
                    {"setup process failed", "updater status", "failed to apply update", "setup process crashed"},
                    "setup process failed", "error", "Crashed", "reason", updater_log::crashedReason},
        FailureCase{"Missing", nullptr,
                    {"setup process failed", "updater status", "failed to apply update"},
                    "setup process failed", "error", "FailedToStart", "reason", updater_log::missingSetupReason}),
    [](const ::testing::TestParamInfo<FailureCase> &param) { return std::string(param.param.name); });

// After a successful setup, the relaunch ends the run whatever it finds to start.
struct RelaunchCase {
    const char *name;
    QStringList relaunch; // "@" stands for the test's folder
    flog::level level;
    std::string message;
    Strings keys;
    std::string processName; // the program, "@" again for the folder
    std::string args;
    std::string reason; // how the reason why it failed to start begins
};

void PrintTo(const RelaunchCase &c, std::ostream *out)
{
    *out << c.name;
}

const Strings outcomeKeys{"func", "obj", "processName", "args"};
const Strings failedKeys{"func", "obj", "processName", "args", "reason"};

class UpdateAppRelaunchTest : public UpdateAppTest, public ::testing::WithParamInterface<RelaunchCase> {};

TEST_P(UpdateAppRelaunchTest, LogsTheOutcomeAndQuits)
{
    const RelaunchCase &c = GetParam();
    const QString corventa = child(QStringLiteral("corventa"));
    QStringList relaunch;
    for (const QString &argument : c.relaunch) {
        relaunch.append(QString(argument).replace(u'@', root));
    }

    EXPECT_EQ(run({.setup = child(QStringLiteral("setup")), .relaunch = relaunch}), 0);

    ASSERT_FALSE(entries.empty());
    Strings expected{"updater app starting", "updater status", "launching setup process", "setup finished correctly"};
    // The test program's setup leaves a program that is there as it was.
    if (!relaunch.isEmpty() && QFileInfo::exists(relaunch.first())) {
        expected.emplace_back("setup changed nothing");
    }
    expected.insert(expected.end(), {"updater status", "update finished successfully", c.message});
    ASSERT_EQ(messages(), expected);
    const captured_entry &outcome = entries.back();
    EXPECT_EQ(outcome.level, c.level);
    EXPECT_EQ(keys(outcome), c.keys);
    EXPECT_EQ(value(outcome, "func"), "UpdateApp::relaunchCorventa");
    if (c.keys.size() > 2) {
        EXPECT_EQ(value(outcome, "processName"),
                  anonymized(QString::fromStdString(c.processName).replace(u'@', root)));
        EXPECT_EQ(value(outcome, "args"), c.args);
    }
    if (c.keys == failedKeys) {
        EXPECT_THAT(value(outcome, "reason"), StartsWith(c.reason));
    }
    if (!relaunch.isEmpty() && relaunch.first() == corventa) {
        const std::optional<ChildRecord> record = waitForRecord(corventa);
        ASSERT_TRUE(record.has_value());
        EXPECT_TRUE(record->arguments.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Relaunch, UpdateAppRelaunchTest,
    ::testing::Values(
        RelaunchCase{"MissingProgram", {QStringLiteral("@/no-such-corventa"), QStringLiteral("--token=abc")},
                     flog::level::error, "failed to relaunch corventa", failedKeys, "@/no-such-corventa",
                     "[--token=...]", updater_log::missingRelaunchReason},
        RelaunchCase{"EmptyProgram", {QString(), QStringLiteral("--flag")}, flog::level::error,
                     "failed to relaunch corventa", failedKeys, "", "[--flag]", updater_log::noProgramReason},
        RelaunchCase{"ProgramOnly", {test_support::programPath(QStringLiteral("@"), QStringLiteral("corventa"))},
                     flog::level::info, "relaunched corventa successfully", outcomeKeys,
                     test_support::programPath(QStringLiteral("@"), QStringLiteral("corventa")).toStdString(), "[]", ""},
        RelaunchCase{"Nothing", {}, flog::level::debug, "no relaunch arguments given, will simply quit",
                     {"func", "obj"}, "", "", ""}),
    [](const ::testing::TestParamInfo<RelaunchCase> &param) { return std::string(param.param.name); });

// Windows Installer runs one installation at a time, and the others end with
// 1618: on Windows the setup starts again after a doubling wait, until the
// waits reach their span; elsewhere the code means nothing of the kind.
TEST_F(UpdateAppTest, ASetupThatMetAnotherInstallationStartsAgain)
{
    const bool windows = !platform::windows_installer_path().empty();
    struct Row {
        const char *name;
        const char *codes;
        // Windows: the retries' attempt and delay fields; then whether it succeeded.
        Strings retries;
        bool succeeded;
    };
    // Waits of 20 and 40 ms fit the span of 50 ms; one of 80 would not.
    const std::vector<Row> rows{
        {"then 0", "1618,0", {"2:20"}, true},
        {"for ever", "1618", {"2:20", "3:40"}, false},
    };
    const QString setup = child(QStringLiteral("setup"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        entries.clear();
        const QString counter = QDir(root).filePath(QStringLiteral("runs-") + QString::fromLatin1(row.name));
        qputenv("UPDATER_TEST_CHILD_setup",
                "codes:" + QFile::encodeName(QDir::toNativeSeparators(counter)) + ':' + row.codes);
        EXPECT_EQ(run({.setup = setup}, {},
                      {.startDelay = std::chrono::milliseconds(0),
                       .retryDelay = std::chrono::milliseconds(20),
                       .retrySpan = std::chrono::milliseconds(50)}),
                  0);

        Strings retries;
        for (const captured_entry &e : entries) {
            if (e.message == "setup retried") {
                EXPECT_EQ(e.level, flog::level::info);
                EXPECT_EQ(keys(e), (Strings{"func", "obj", "exitCode", "attempt", "delay"}));
                EXPECT_EQ(value(e, "exitCode"), "1618");
                retries.push_back(value(e, "attempt") + ':' + value(e, "delay"));
            }
        }
        const Strings expectedRetries = windows ? row.retries : Strings{};
        EXPECT_EQ(retries, expectedRetries);
        const int starts = static_cast<int>(expectedRetries.size()) + 1;
        EXPECT_EQ(test_support::readFile(counter), QByteArray::number(starts));

        const std::optional<utils::UpdateRecord> record = utils::lastUpdateRecord();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->setupAttempts, starts);
        if (windows && row.succeeded) {
            EXPECT_EQ(record->outcome, utils::UpdateOutcome::succeeded);
            EXPECT_EQ(record->reason, utils::UpdateReason::none);
            EXPECT_EQ(record->setupExitCode, 0);
        } else {
            EXPECT_EQ(record->outcome, utils::UpdateOutcome::failed);
            EXPECT_EQ(record->reason, utils::UpdateReason::setupFailed);
            // Linux keeps the low 8 bits of an exit code.
            EXPECT_EQ(record->setupExitCode, windows ? 1618 : 1618 % 256);
            const std::string meaning = windows ? "another-install-running" : "failed";
            EXPECT_EQ(record->setupExitMeaning.toStdString(), meaning);
            EXPECT_EQ(value(single("setup process did not finish correctly"), "meaning"), meaning);
        }
    }
}

QString sha256Of(const QString &path)
{
    // toHex gives lower-case digits; the swap test passes them in upper case, so a check that
    // minds the case would fail there.
    return QString::fromLatin1(QCryptographicHash::hash(test_support::readFile(path), QCryptographicHash::Sha256).toHex());
}

// What runs is the file whose digest was checked: one put at the setup's path
// right after the check is never started. Windows does not even let it be put
// there while the setup is held.
TEST_F(UpdateAppTest, SetupSwappedAfterItsCheckDoesNotRun)
{
    const QString setup = child(QStringLiteral("setup"));
    const QString marker = QDir(root).filePath(QStringLiteral("impostor-ran"));
    const QString impostor = QDir(root).filePath(QStringLiteral("impostor"));
    ASSERT_TRUE(test_support::writeFile(impostor, "#!/bin/sh\necho ran > '" + marker.toUtf8() + "'\n"));
    ASSERT_TRUE(QFile::setPermissions(impostor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    int verified = 0;
    std::error_code swapError;

    EXPECT_EQ(run({.setup = setup, .sha256 = sha256Of(QStringLiteral(UPDATER_TEST_CHILD)).toUpper()},
                  [&](UpdateApp &app) {
                      QObject::connect(&app, &UpdateApp::setupVerified, [&] {
                          ++verified;
                          std::filesystem::rename(impostor.toStdU16String(), setup.toStdU16String(), swapError);
                      });
                  }),
              0);

    EXPECT_EQ(verified, 1);
#if defined(_WIN32)
    EXPECT_TRUE(swapError) << "the held setup was replaced";
    // Released once the setup has ended: only the hold refused it.
    std::filesystem::rename(impostor.toStdU16String(), setup.toStdU16String(), swapError);
    EXPECT_FALSE(swapError) << swapError.message();
#else
    ASSERT_FALSE(swapError) << swapError.message();
#endif
    EXPECT_THAT(messages(), ElementsAre("updater app starting", "updater status", "setup program digest verified",
                                        "launching setup process", "setup finished correctly", "updater status",
                                        "update finished successfully",
                                        "no relaunch arguments given, will simply quit"));
    const std::optional<ChildRecord> record = readRecord(setup);
    ASSERT_TRUE(record.has_value());
    EXPECT_THAT(texts(record->arguments), ElementsAre("/SILENT", StartsWith("/LOG=")));
    EXPECT_FALSE(QFile::exists(marker));
}

// The same for a file rewritten in place, same size, right after the check:
// the bytes that start are the bytes that were checked. Windows refuses the
// write while the setup is held.
TEST_F(UpdateAppTest, SetupRewrittenInPlaceAfterItsCheckDoesNotRun)
{
    // A copy of its own: the placed program is a link to the built one.
    const QString setup = test_support::programPath(root, QStringLiteral("setup"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(UPDATER_TEST_CHILD), setup));
    qputenv("UPDATER_TEST_CHILD_setup", "exit:0");
    const QString marker = QDir(root).filePath(QStringLiteral("rewrite-ran"));
    QByteArray impostor = "#!/bin/sh\necho ran > '" + marker.toUtf8() + "'\nexit 0\n#";
    const qint64 size = QFileInfo(setup).size();
    ASSERT_LT(impostor.size(), size);
    impostor.append(QByteArray(size - impostor.size(), 'x'));
    bool rewritten = false;

    EXPECT_EQ(run({.setup = setup, .sha256 = sha256Of(setup)},
                  [&](UpdateApp &app) {
                      QObject::connect(&app, &UpdateApp::setupVerified, [&] {
                          QFile file(setup);
                          rewritten = file.open(QIODevice::ReadWrite) && file.write(impostor) == size;
                      });
                  }),
              0);

#if defined(_WIN32)
    EXPECT_FALSE(rewritten);
#else
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(test_support::readFile(setup), impostor);
#endif
    const std::optional<ChildRecord> record = readRecord(setup);
    ASSERT_TRUE(record.has_value()) << "the checked setup did not run";
    EXPECT_THAT(texts(record->arguments), ElementsAre("/SILENT", StartsWith("/LOG=")));
    EXPECT_FALSE(QFile::exists(marker));
}

#if !defined(_WIN32)
// A checked script runs through its descriptor too, which its interpreter
// opens again after the exec.
TEST_F(UpdateAppTest, CheckedScriptSetupRuns)
{
    const QString setup = QDir(root).filePath(QStringLiteral("setup.sh"));
    const QString marker = QDir(root).filePath(QStringLiteral("script-ran"));
    ASSERT_TRUE(test_support::writeFile(setup, "#!/bin/sh\necho \"$1\" > '" + marker.toUtf8() + "'\n"));
    ASSERT_TRUE(QFile::setPermissions(setup, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    EXPECT_EQ(run({.setup = setup, .sha256 = sha256Of(setup)}), 0);

    EXPECT_EQ(single("setup finished correctly").level, flog::level::debug);
    EXPECT_EQ(test_support::readFile(marker), "/SILENT\n");
}
#endif

TEST_F(UpdateAppTest, EmptySetupPathThrowsAfterTheStartEntry)
{
    try {
        const UpdateApp app(argc, argv, {.setup = QString(), .relaunch = {QStringLiteral("corventa")}});
        FAIL() << "no exception";
    } catch (const flog::exception &e) {
        EXPECT_STREQ(e.what(), "no setup program filename was given");
        EXPECT_STREQ(e.file(), "apps/updater/src/update_app.cpp");
        ASSERT_EQ(e.fields().size(), 2u);
        EXPECT_EQ(e.fields()[0].key, "func");
        EXPECT_EQ(e.fields()[0].value, "UpdateApp::UpdateApp");
        EXPECT_EQ(e.fields()[1].key, "obj");
        EXPECT_THAT(e.fields()[1].value, StartsWith("UpdateApp("));
    }
    ASSERT_THAT(messages(), ElementsAre("updater app starting"));
    EXPECT_EQ(value(entries[0], "setup"), "");
}

TEST_F(UpdateAppTest, NamesItselfAfterTheBuildBeforeOpeningItsLogFile)
{
    const UpdateApp app(argc, argv, {.setup = child(QStringLiteral("setup"))});

    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("updater-production"));
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("9.24.1"));

    const QDir logs(QDir(root).filePath(QStringLiteral("data/corventa/logs")));
    const QStringList files = logs.entryList({QStringLiteral("updater-production-*.log")}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << text(files.join(u' '));
    QFile log(logs.filePath(files.first()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_THAT(log.readAll().toStdString(), HasSubstr("updater app starting"));
}

TEST(UpdateAppMetaObject, DescribesSignalSlotsAndStatus)
{
    // The static meta object is enough for these checks, so the test needs neither an application
    // object nor the fixture.
    const QMetaObject &meta = UpdateApp::staticMetaObject;
    EXPECT_STREQ(meta.className(), "UpdateApp");
    // The counts include what is inherited, and the offset is the number of inherited ones. Equal
    // values mean that the class adds none of its own.
    EXPECT_EQ(meta.propertyCount(), meta.propertyOffset());
    EXPECT_EQ(meta.classInfoCount(), meta.classInfoOffset());

    struct Method {
        const char *signature;
        QMetaMethod::MethodType type;
        QMetaMethod::Access access;
        Strings parameterNames;
    };
    // The order counts, since the list is compared by index: the meta object has the signals first
    // and then the slots, each in the order of their declaration.
    const std::vector<Method> expected{
        {"statusChanged(UpdateApp::Status)", QMetaMethod::Signal, QMetaMethod::Public, {"status"}},
        {"setupVerified()", QMetaMethod::Signal, QMetaMethod::Public, {}},
        {"launchSetup()", QMetaMethod::Slot, QMetaMethod::Private, {}},
        {"statusUpdate(UpdateApp::Status)", QMetaMethod::Slot, QMetaMethod::Private, {"status"}},
        {"setupFinished(int,QProcess::ExitStatus)", QMetaMethod::Slot, QMetaMethod::Private,
         {"exitCode", "exitStatus"}},
        {"processErrorOccurred(QProcess::ProcessError)", QMetaMethod::Slot, QMetaMethod::Private, {"error"}},
    };
    // An ASSERT, so that the loop below does not ask for methods beyond the class's own. A newly
    // added signal or slot fails here until it is listed.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = meta.method(meta.methodOffset() + static_cast<int>(i));
        SCOPED_TRACE(expected[i].signature);
        EXPECT_EQ(method.methodSignature().toStdString(), expected[i].signature);
        EXPECT_EQ(method.methodType(), expected[i].type);
        EXPECT_EQ(method.access(), expected[i].access);
        Strings names;
        for (const QByteArray &parameter : method.parameterNames()) {
            names.push_back(parameter.toStdString());
        }
        EXPECT_EQ(names, expected[i].parameterNames);
    }

    ASSERT_EQ(meta.enumeratorCount() - meta.enumeratorOffset(), 1);
    const QMetaEnum status = meta.enumerator(meta.enumeratorOffset());
    EXPECT_STREQ(status.name(), "Status");
    EXPECT_TRUE(status.isScoped());
    ASSERT_EQ(status.keyCount(), 4);
    // The position in this list is also the expected number, from Starting as 0 to UpdateFinished
    // as 3. A status added in between would shift those after it.
    const Strings keys{"Starting", "Failed", "Started", "UpdateFinished"};
    for (int i = 0; i < status.keyCount(); ++i) {
        EXPECT_EQ(status.key(i), keys[static_cast<std::size_t>(i)]);
        EXPECT_EQ(status.value(i), i);
    }
}

// A setup that ignores its silent switch and waits for a user who is not
// there: the updater says so every ten minutes and keeps waiting.
TEST(UpdateAppSetupStillRunning, IsReportedEveryTenMinutesAndNeverEnded)
{
    const QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    ASSERT_TRUE(test_support::setOwnDataHome(temp.filePath(QStringLiteral("data"))));
    const QString child = QStringLiteral(UPDATER_TEST_CHILD);
    const QString setup = test_support::placeProgram(child, temp.path(), QStringLiteral("setup"));
    const QString app = test_support::placeProgram(child, temp.path(), QStringLiteral("app"));
    ASSERT_FALSE(setup.isEmpty() || app.isEmpty());
    const QString release = temp.filePath(QStringLiteral("release"));
    qputenv("UPDATER_TEST_CHILD_setup", QByteArray("wait:") + QFile::encodeName(QDir::toNativeSeparators(release)));

    std::vector<flog::testing::captured_entry> entries;
    flog::global_logger.remove_all_hooks();
    flog::global_logger.set_level(flog::level::debug);
    flog::global_logger.add_hook(std::make_unique<flog::testing::capture_hook>(entries));

    int argc = 1;
    char name[] = "update_app_tests";
    char *argv[] = {name, nullptr};
    // Ten of these minutes pass in a tenth of a second.
    UpdateApp updater(argc, argv, {.setup = setup, .relaunch = {app, QStringLiteral("after")}}, {},
                      {.warningMinute = std::chrono::milliseconds(10)});
    const auto warnings = [&entries] {
        std::vector<std::string> minutes;
        for (const auto &entry : entries) {
            if (entry.message == "setup process still running") {
                EXPECT_EQ(entry.level, flog::level::warning);
                const std::string *const value = entry.value("minutes");
                minutes.push_back(value != nullptr ? *value : "<missing>");
            }
        }
        return minutes;
    };
    // The setup may end once three warnings are out.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (warnings().size() >= 3) {
            QFile file(release);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            poll.stop();
        }
    });
    poll.start(std::chrono::milliseconds(20));
    QTimer::singleShot(std::chrono::seconds(60), &updater, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(UpdateApp::exec(), 0);
    flog::global_logger.remove_all_hooks();

    const std::vector<std::string> minutes = warnings();
    ASSERT_GE(minutes.size(), 3U);
    for (std::size_t i = 0; i < minutes.size(); ++i) {
        EXPECT_EQ(minutes[i], std::to_string(10 * (i + 1)));
    }
    // The setup ended by itself, and no warning came after its end.
    std::vector<std::string> after;
    bool ended = false;
    for (const auto &entry : entries) {
        ended = ended || entry.message == "setup finished correctly";
        if (ended) {
            after.push_back(entry.message);
        }
    }
    EXPECT_EQ(after, (std::vector<std::string>{"setup finished correctly", "setup changed nothing", "updater status",
                                               "update finished successfully", "relaunched corventa successfully"}));
    const std::optional<ChildRecord> relaunched = waitForRecord(app);
    ASSERT_TRUE(relaunched.has_value());
    EXPECT_EQ(relaunched->arguments, QStringList{QStringLiteral("after")});
}

} // namespace
