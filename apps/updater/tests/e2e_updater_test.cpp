// The real updater binary, run from its command line against child programs
// that record how they were started (updater_test_child) and against the
// example programs, each run with a data folder of its own. Checked:
// exit code, standard output and error, the log file's name and lines, the
// setup's arguments and the relaunch.

#include "child_record.h"
#include "host_path.h"
#include "updater_run.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#if !defined(_WIN32)
#include <csignal>
#endif

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

const QString updaterPath = QStringLiteral(UPDATER_PATH);
const QString childPath = QStringLiteral(UPDATER_TEST_CHILD);
// Windows: the host's paths on their drive (Z:), since the updater runs from
// a folder on another one.
#if defined(_WIN32)
const QString exampleSetupPath = windowsPath(EXAMPLE_SETUP_PATH);
const QString exampleAppPath = windowsPath(EXAMPLE_APP_PATH);
#else
const QString exampleSetupPath = QStringLiteral(EXAMPLE_SETUP_PATH);
const QString exampleAppPath = QStringLiteral(EXAMPLE_APP_PATH);
#endif

using namespace updater_test;

std::vector<std::string> summary(const std::vector<LogLine> &lines)
{
    std::vector<std::string> result;
    for (const LogLine &line : lines) {
        result.push_back((line.tag + u' ' + line.message).toStdString());
    }
    return result;
}

bool matches(const QString &text, const QString &pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// Where one run finds its programs and leaves its files.
struct Paths {
    QString dir;
    QString dataHome;
    QString logs;
    // updater_test_child placed in a folder with non-ASCII characters.
    QString setup;
    QString app;
    // The file name of app.
    QString appName;
    // Where the updater lies and runs.
    QString updaterFolder;
};

struct Outcome : Result {
    Paths paths;
    std::optional<ChildRecord> setup;
    std::optional<ChildRecord> app;
};

struct Expected {
    const char *tag;
    const char *message;
};

struct Case {
    std::string name;
    std::function<QStringList(const Paths &)> arguments;
    // Every entry of the run in order; error and critical ones go to standard
    // error, the others to standard output, and all that come after the log
    // file exists to the file.
    std::vector<Expected> entries;
    std::function<void(const Outcome &)> check;
    QStringList environment = {};
    Streams streams = Streams::captured;
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

std::vector<Expected> operator+(std::vector<Expected> first, const std::vector<Expected> &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const std::vector<Expected> startFails = {{"INFO", starting}, {"ERRO", noSetup}};
const std::vector<Expected> setupRuns = {{"INFO", starting}, {"DEBU", status}, {"DEBU", launching}};
const std::vector<Expected> setupSucceeds = {{"DEBU", setupOk}, {"DEBU", status}, {"INFO", updateOk}};
// The test programs' setups leave the application as it was.
const std::vector<Expected> setupLeavesTheApplication = {
    {"DEBU", setupOk}, {"WARN", changedNothing}, {"DEBU", status}, {"INFO", updateOk}};
const std::vector<Expected> successfulUpdate =
    setupRuns + setupLeavesTheApplication + std::vector<Expected>{{"INFO", relaunched}};
const std::vector<Expected> loopEnds = {{"DEBU", exited}};
const std::vector<Expected> idTakenOver = {{"DEBU", overwriting}};

// Linux goes on after --debugupdater when no debugger is attached; Windows
// breaks into the just-in-time debugger by design, so there it gets a
// near miss that must not count.
#if defined(_WIN32)
const QString debugFlag = QStringLiteral("--debugupdater=1");
#else
const QString debugFlag = QStringLiteral("--debugupdater");
#endif

const QString randomIdLogName = QStringLiteral(R"(updater-production-\d{8}-\d{4}-[a-z0-79]{20}\.log)");
const QString objectTag = QStringLiteral(R"(obj=UpdateApp\(0x[0-9a-f]+\))");

void expectMissingSetupReported(const Outcome &run)
{
    EXPECT_TRUE(matches(fieldsOf(run.fileLines, noSetup), QStringLiteral("func=main func=UpdateApp::UpdateApp ") + objectTag))
        << fieldsOf(run.fileLines, noSetup).toStdString();
    EXPECT_TRUE(matches(run.logFileName, randomIdLogName)) << run.logFileName.toStdString();
    EXPECT_FALSE(run.setup.has_value());
}

void expectStatuses(const Outcome &run, const QStringList &statuses)
{
    for (qsizetype i = 0; i < statuses.size(); ++i) {
        EXPECT_TRUE(fieldsOf(run.fileLines, status, static_cast<int>(i)).endsWith(QStringLiteral(" status=") + statuses[i]));
    }
}

// The digest of updater_test_child, which every placed setup is.
QString childDigest()
{
    return QString::fromLatin1(QCryptographicHash::hash(readFile(childPath), QCryptographicHash::Sha256).toHex());
}

// A setup whose digest matches runs and is followed by the relaunch.
Case checkedUpdate(std::string name, QString (*spelled)(const QString &))
{
    return {std::move(name),
            [spelled](const Paths &p) {
                return QStringList{"--sha256=" + spelled(childDigest()), "--setup=" + p.setup, "--", p.app};
            },
            std::vector<Expected>{{"INFO", starting}, {"DEBU", status}, {"DEBU", digestVerified}, {"DEBU", launching}}
                + setupLeavesTheApplication + std::vector<Expected>{{"INFO", relaunched}} + loopEnds,
            [](const Outcome &run) {
                // What support reads to know that the check was made.
                EXPECT_TRUE(matches(fieldsOf(run.fileLines, digestVerified),
                                    QStringLiteral("func=UpdateApp::launchSetup ") + objectTag + " sha256=" + childDigest()));
                EXPECT_TRUE(run.setup.has_value());
                EXPECT_TRUE(run.app.has_value());
            }};
}

// A setup whose digest cannot be matched is not started: the run fails.
// found: "" for a file that cannot be read, "*" for the setup's digest.
Case refusedSetup(std::string name, QString sha256, bool readable, QString found)
{
    return {std::move(name),
            [sha256, readable](const Paths &p) {
                return QStringList{"--setup=" + (readable ? p.setup : p.dir + "/missing"), "--sha256=" + sha256,
                                   "--", p.app};
            },
            // Refused before anything is logged as launching.
            std::vector<Expected>{{"INFO", starting}, {"DEBU", status}, {"ERRO", digestMismatch}, {"DEBU", status},
                                  {"ERRO", updateFailed}}
                + loopEnds,
            [sha256, found](const Outcome &run) {
                EXPECT_TRUE(matches(fieldsOf(run.fileLines, digestMismatch),
                                    QStringLiteral("func=UpdateApp::launchSetup ") + objectTag + " expected="
                                        + QRegularExpression::escape(sha256) + " found="
                                        + (found == u"*" ? childDigest() : found)
                                        // Nothing found: the reason why.
                                        + (found.isEmpty() ? QStringLiteral(" reason=.+") : QString())))
                    << fieldsOf(run.fileLines, digestMismatch).toStdString();
                expectStatuses(run, {"Started", "Failed"});
                EXPECT_FALSE(run.setup.has_value());
                EXPECT_FALSE(run.app.has_value());
            }};
}

// The update is carried through whatever became of standard output.
Case updateWithStdout(std::string name, Streams mode)
{
    return {std::move(name), [](const Paths &p) { return QStringList{"--setup=" + p.setup, "--", p.app, "after"}; },
            successfulUpdate + loopEnds,
            [](const Outcome &run) {
                ASSERT_TRUE(run.app.has_value());
                EXPECT_EQ(run.app->arguments, QStringList{"after"});
            },
            {}, mode};
}

std::vector<Case> cases()
{
    return {
        {"NoArguments", [](const Paths &) { return QStringList(); }, startFails,
         [](const Outcome &run) {
             expectMissingSetupReported(run);
             EXPECT_TRUE(matches(fieldsOf(run.fileLines, starting), QStringLiteral(R"(.* version=9\.24\.1 arguments=\[\] setup= pid=\d+)")))
                 << fieldsOf(run.fileLines, starting).toStdString();
         }},
        {"SetupWithoutSeparator", [](const Paths &) { return QStringList{"--setup"}; }, startFails,
         expectMissingSetupReported},
        {"SetupWithEmptyValue", [](const Paths &) { return QStringList{"--setup="}; }, startFails,
         expectMissingSetupReported},
        {"SetupAfterSeparatorIsARelaunchArgument",
         [](const Paths &p) { return QStringList{"--", p.app, "--setup=" + p.setup}; }, startFails,
         [](const Outcome &run) {
             expectMissingSetupReported(run);
             EXPECT_TRUE(fieldsOf(run.fileLines, starting).contains(u'/' + run.paths.appName + QStringLiteral(",--setup=")));
         }},
        {"LaunchIdWithoutValueKeepsTheRandomId",
         [](const Paths &) { return QStringList{"--launchid", "--setup", "--launchid=later"}; }, startFails,
         expectMissingSetupReported},
        {"SuccessfulUpdate",
         [](const Paths &p) {
             return QStringList{"--setup=" + p.setup, "--launchid=run-ïd-42", "--",  p.app,
                                "plain",              "with space",           "--token=s3cr3t-value",
                                "ümlaut ✓",           ""};
         },
         idTakenOver + successfulUpdate + loopEnds,
         [](const Outcome &run) {
             EXPECT_TRUE(matches(fieldsOf(run.outLines, overwriting),
                                 QStringLiteral("func=utils::overwriteLaunchId prev=[a-z0-79]{20} next=run-ïd-42")));
             EXPECT_TRUE(matches(run.logFileName, QStringLiteral(R"(updater-production-\d{8}-\d{4}-run-ïd-42\.log)")))
                 << run.logFileName.toStdString();
             ASSERT_TRUE(run.setup.has_value());
             ASSERT_EQ(run.setup->arguments.size(), 2);
             EXPECT_EQ(run.setup->arguments[0], "/SILENT");
             EXPECT_TRUE(matches(run.setup->arguments[1],
                                 "/LOG=" + QRegularExpression::escape(QDir::toNativeSeparators(run.paths.logs + u'/'))
                                     + R"(setup-\d{8}-\d{4}-run-ïd-42\.log)"))
                 << run.setup->arguments[1].toStdString();
             ASSERT_TRUE(run.app.has_value());
             EXPECT_EQ(run.app->arguments,
                       (QStringList{"plain", "with space", "--token=s3cr3t-value", "ümlaut ✓", ""}));
             EXPECT_TRUE(fieldsOf(run.fileLines, relaunched)
                             .endsWith(u'/' + run.paths.appName + QStringLiteral(" args=[plain,with space,--token=...,ümlaut ✓,]")));
             EXPECT_EQ(fieldsOf(run.fileLines, exited), "func=main exit code=0");
             expectStatuses(run, {"Started", "UpdateFinished"});
             for (const QByteArray *text : {&run.out, &run.err}) {
                 EXPECT_FALSE(text->contains("s3cr3t"));
             }
         }},
        {"SecretsOfTheRelaunchCommandAreNotLogged",
         [](const Paths &p) {
             return QStringList{"--setup=" + p.setup,
                                "--",
                                p.app,
                                "--password",
                                "=",
                                "Zs1value",
                                "--api-key=Zs2value",
                                R"({"client_secret":"Zs3value","v":1})",
                                "https://ana:Zs4v@lue@example.com/x",
                                "ghp_Zs5valueZs5valueZs5valueZs5value0000",
                                "Bearer%20Zs6value",
                                "AWS_SECRET_ACCESS_KEY=Zs7value",
                                "corventa://open?code=Zs8value&view=1",
                                "-----BEGIN PRIVATE KEY-----Zs9value-----END PRIVATE KEY-----",
                                "--data=C:%5CUsers%5CZuser%5Cx",
                                "--tokenizer=fast"};
         },
         successfulUpdate + loopEnds,
         [](const Outcome &run) {
             ASSERT_TRUE(run.app.has_value());
             EXPECT_EQ(run.app->arguments.size(), 13);
             EXPECT_EQ(run.app->arguments.value(4), QStringLiteral(R"({"client_secret":"Zs3value","v":1})"));
             const QByteArray file = readFile(run.paths.logs + u'/' + run.logFileName);
             for (const QByteArray *text : {&run.out, &run.err, &file}) {
                 for (const char *secret : {"Zs1", "Zs2", "Zs3", "Zs4", "Zs5", "Zs6", "Zs7", "Zs8", "Zs9", "Zuser"}) {
                     EXPECT_FALSE(text->contains(secret)) << secret;
                 }
             }
             EXPECT_TRUE(fieldsOf(run.fileLines, relaunched)
                             .endsWith(QStringLiteral(R"(,--data=C:%5CUsers%5C...%5Cx,--tokenizer=fast])")))
                 << fieldsOf(run.fileLines, relaunched).toStdString();
         }},
        {"AnySeparatorAndTheFirstOptionWins",
         [](const Paths &p) {
             return QStringList{"--setup:" + p.setup, "--setup=" + p.dir + "/missing", "--launchid=first",
                                "--launchid=second", "--"};
         },
         idTakenOver + setupRuns + setupSucceeds + std::vector<Expected>{{"DEBU", noRelaunch}} + loopEnds,
         [](const Outcome &run) {
             EXPECT_TRUE(run.logFileName.endsWith(u"-first.log")) << run.logFileName.toStdString();
             EXPECT_TRUE(run.setup.has_value());
             EXPECT_FALSE(run.app.has_value());
         }},
        // An argument meant as an option that the updater does not know
        // refuses the update before anything starts; the application still
        // comes back unchanged when asked to, with a second separator among
        // its arguments.
        {"UnknownOptionsRefuseTheUpdate",
         [](const Paths &p) {
             return QStringList{"--Console", "--console=1", debugFlag, "--relaunch-unchanged", "--setup=" + p.setup,
                                "--",        p.app,         "--",      "--setup=x"};
         },
         std::vector<Expected>{{"INFO", starting}, {"ERRO", unknownOption}, {"ERRO", unknownOption}}
#if defined(_WIN32)
             + std::vector<Expected>{{"ERRO", unknownOption}}
#endif
             + std::vector<Expected>{{"DEBU", status}, {"ERRO", updateFailed}, {"INFO", relaunchedUnchanged}}
             + loopEnds,
         [](const Outcome &run) {
             EXPECT_TRUE(matches(fieldsOf(run.fileLines, unknownOption, 1),
                                 QStringLiteral("func=UpdateApp::UpdateApp ") + objectTag + " argument=--console=1"));
             expectStatuses(run, {"Failed"});
             EXPECT_FALSE(run.setup.has_value());
             ASSERT_TRUE(run.app.has_value());
             EXPECT_EQ(run.app->arguments, (QStringList{"--", "--setup=x"}));
         }},
        // Arguments meant as options are refused, and a value given as an
        // argument of its own is ignored; all are seen in the log, filtered
        // as every logged argument is.
        {"MisspeltOptionsAreLogged",
         [](const Paths &p) { return QStringList{"--sha265=abc", "--setup", p.setup, "--token=hunter2", "--", p.app}; },
         std::vector<Expected>{{"INFO", starting}, {"WARN", unknownOptionIgnored}, {"ERRO", unknownOption},
                               {"ERRO", unknownOption}, {"ERRO", noSetup}},
         [](const Outcome &run) {
             // The path as every logged path: with the user's name hidden.
             EXPECT_TRUE(fieldsOf(run.fileLines, unknownOptionIgnored).endsWith(u'/' + QFileInfo(run.paths.setup).fileName()))
                 << fieldsOf(run.fileLines, unknownOptionIgnored).toStdString();
             const QStringList expected{" argument=--sha265=abc", " argument=--token=..."};
             for (int i = 0; i < expected.size(); ++i) {
                 EXPECT_TRUE(fieldsOf(run.fileLines, unknownOption, i).endsWith(expected[i]))
                     << fieldsOf(run.fileLines, unknownOption, i).toStdString();
             }
             EXPECT_FALSE(run.err.contains("hunter2") || run.out.contains("hunter2"));
             EXPECT_FALSE(run.setup.has_value());
             EXPECT_FALSE(run.app.has_value());
         }},
        // The setup never ran, so the installation is as it was: the
        // application comes back when asked to.
        {"RelaunchUnchangedAfterARefusedDigest",
         [](const Paths &p) {
             return QStringList{"--relaunch-unchanged", "--setup=" + p.setup, "--sha256=" + QString(64, u'0'), "--",
                                p.app, "again"};
         },
         std::vector<Expected>{{"INFO", starting}, {"DEBU", status}, {"ERRO", digestMismatch}, {"DEBU", status},
                               {"ERRO", updateFailed}, {"INFO", relaunchedUnchanged}}
             + loopEnds,
         [](const Outcome &run) {
             EXPECT_FALSE(run.setup.has_value());
             ASSERT_TRUE(run.app.has_value());
             EXPECT_EQ(run.app->arguments, QStringList{"again"});
             EXPECT_TRUE(fieldsOf(run.fileLines, relaunchedUnchanged).endsWith(" args=[again]"));
         }},
        {"RelaunchUnchangedAfterASetupThatCannotStart",
         [](const Paths &p) { return QStringList{"--relaunch-unchanged", "--setup=" + p.dir + "/missing", "--", p.app}; },
         setupRuns
             + std::vector<Expected>{{"ERRO", setupFailed}, {"DEBU", status}, {"ERRO", updateFailed},
                                     {"INFO", relaunchedUnchanged}}
             + loopEnds,
         [](const Outcome &run) { EXPECT_TRUE(run.app.has_value()); }},
        // A setup that ran may have left the installation half replaced.
        {"RelaunchUnchangedNotAfterASetupThatRan",
         [](const Paths &p) { return QStringList{"--relaunch-unchanged", "--setup=" + p.setup, "--", p.app}; },
         setupRuns + std::vector<Expected>{{"ERRO", setupExitCode}, {"DEBU", status}, {"ERRO", updateFailed}} + loopEnds,
         [](const Outcome &run) {
             EXPECT_TRUE(run.setup.has_value());
             EXPECT_FALSE(run.app.has_value());
         },
         {"UPDATER_TEST_CHILD_setup=exit:3"}},
        // The kind's switches first, then every --setup-arg in order, as given,
        // but NSIS's "/D=" last; the log hides a token among them.
        {"NsisKindWithSetupArguments",
         [](const Paths &p) {
             return QStringList{"--installer=nsis", "--setup-arg=/D=C:/x y", "--setup=" + p.setup, "--setup-arg=",
                                "--setup-arg=--token=s3cr3t", "--", p.app};
         },
         successfulUpdate + loopEnds,
         [](const Outcome &run) {
             ASSERT_TRUE(run.setup.has_value());
             // NSIS takes "/D=" only last, and on Windows only as it stands,
             // which a program that reads its arguments the usual way splits.
#if defined(_WIN32)
             EXPECT_EQ(run.setup->arguments, (QStringList{"/S", "", "--token=s3cr3t", "/D=C:/x", "y"}));
#else
             EXPECT_EQ(run.setup->arguments, (QStringList{"/S", "", "--token=s3cr3t", "/D=C:/x y"}));
#endif
             EXPECT_TRUE(fieldsOf(run.fileLines, launching).endsWith(" params=[/S,,--token=...,/D=C:/x y]"))
                 << fieldsOf(run.fileLines, launching).toStdString();
             EXPECT_TRUE(run.app.has_value());
         }},
        {"SetupArgumentsAfterTheDefaultSwitches",
         [](const Paths &p) {
             return QStringList{"--setup=" + p.setup, "--setup-arg=/VERYSILENT", "--setup-arg=/SUPPRESSMSGBOXES",
                                "--setup-arg=/NORESTART", "--", p.app};
         },
         successfulUpdate + loopEnds,
         [](const Outcome &run) {
             ASSERT_TRUE(run.setup.has_value());
             ASSERT_EQ(run.setup->arguments.size(), 5);
             EXPECT_EQ(run.setup->arguments[0], "/SILENT");
             EXPECT_TRUE(run.setup->arguments[1].startsWith("/LOG=" + QDir::toNativeSeparators(run.paths.logs + "/setup-")));
             EXPECT_EQ(run.setup->arguments.sliced(2), (QStringList{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"}));
         }},
        {"UnknownInstallerKindStartsNothing",
         [](const Paths &p) { return QStringList{"--installer=NSIS", "--setup=" + p.setup, "--", p.app}; },
         std::vector<Expected>{{"INFO", starting}, {"DEBU", status}, {"ERRO", "unknown installer kind"}, {"DEBU", status},
                               {"ERRO", updateFailed}}
             + loopEnds,
         [](const Outcome &run) {
             EXPECT_TRUE(matches(fieldsOf(run.fileLines, "unknown installer kind"),
                                 QStringLiteral("func=UpdateApp::launchSetup ") + objectTag + " installer=NSIS"));
             expectStatuses(run, {"Started", "Failed"});
             EXPECT_FALSE(run.setup.has_value());
             EXPECT_FALSE(run.app.has_value());
         }},
        {"FailingSetup", [](const Paths &p) { return QStringList{"--setup=" + p.setup, "--", p.app, "x"}; },
         setupRuns + std::vector<Expected>{{"ERRO", setupExitCode}, {"DEBU", status}, {"ERRO", updateFailed}} + loopEnds,
         [](const Outcome &run) {
             EXPECT_TRUE(fieldsOf(run.fileLines, setupExitCode).endsWith(u" exitCode=3 meaning=failed"));
             expectStatuses(run, {"Started", "Failed"});
             EXPECT_FALSE(run.app.has_value());
         },
         {"UPDATER_TEST_CHILD_setup=exit:3"}},
        {"CrashingSetup", [](const Paths &p) { return QStringList{"--setup=" + p.setup, "--", p.app}; },
         setupRuns
             + std::vector<Expected>{{"ERRO", setupFailed}, {"DEBU", status}, {"ERRO", updateFailed}, {"ERRO", setupCrashed}}
             + loopEnds,
         [](const Outcome &run) {
             EXPECT_TRUE(fieldsOf(run.fileLines, setupFailed).endsWith(u" error=Crashed reason=Process crashed"));
             EXPECT_TRUE(matches(fieldsOf(run.fileLines, setupCrashed),
                                 QStringLiteral("func=UpdateApp::setupFinished ") + objectTag + " reason=" + crashReason));
             expectStatuses(run, {"Started", "Failed"});
             EXPECT_FALSE(run.app.has_value());
         },
         {"UPDATER_TEST_CHILD_setup=crash"}},
        {"MissingSetupFromAPrefixMatch", [](const Paths &p) { return QStringList{"--setupfile=x", "--", p.app}; },
         setupRuns + std::vector<Expected>{{"ERRO", setupFailed}, {"DEBU", status}, {"ERRO", updateFailed}} + loopEnds,
         [](const Outcome &run) {
             EXPECT_TRUE(matches(fieldsOf(run.fileLines, starting), QStringLiteral(R"(.* setup=ile=x pid=\d+)")));
             EXPECT_TRUE(fieldsOf(run.fileLines, setupFailed)
                             .contains(QStringLiteral(" error=FailedToStart reason=") + missingSetupReason));
             EXPECT_FALSE(run.app.has_value());
         }},
        {"MissingRelaunchProgram",
         [](const Paths &p) { return QStringList{"--setup=" + p.setup, "--", p.dir + "/no-such-app", "a"}; },
         setupRuns + setupSucceeds + std::vector<Expected>{{"ERRO", relaunchFailed}} + loopEnds,
         [](const Outcome &run) {
             EXPECT_TRUE(fieldsOf(run.fileLines, relaunchFailed)
                             .contains(QStringLiteral("/no-such-app args=[a] reason=") + missingRelaunchReason));
         }},
        checkedUpdate("Sha256LowerCase", [](const QString &digest) { return digest.toLower(); }),
        checkedUpdate("Sha256UpperCase", [](const QString &digest) { return digest.toUpper(); }),
        refusedSetup("Sha256Mismatch", QString(64, u'0'), true, QStringLiteral("*")),
        refusedSetup("Sha256UnreadableSetup", childDigest(), false, QString()),
        refusedSetup("Sha256TooShort", childDigest().left(63), true, QStringLiteral("*")),
        refusedSetup("Sha256NotHex", childDigest().left(63) + u'g', true, QStringLiteral("*")),
        refusedSetup("Sha256Empty", QString(), true, QStringLiteral("*")),
        updateWithStdout("StdoutClosed", Streams::outputClosed),
        // Files opened later must not take the places of the closed streams:
        // error lines would then appear twice in the log file.
        {"StandardStreamsClosed", [](const Paths &p) { return QStringList{"--setup=" + p.setup, "--", p.app}; },
         setupRuns + std::vector<Expected>{{"ERRO", setupExitCode}, {"DEBU", status}, {"ERRO", updateFailed}} + loopEnds,
         [](const Outcome &run) { EXPECT_TRUE(run.setup.has_value()); }, {"UPDATER_TEST_CHILD_setup=exit:4"},
         Streams::allClosed},
        updateWithStdout("StdoutReaderGone", Streams::outputReaderGone),
        {"ExamplePrograms",
         [](const Paths &) {
             return QStringList{"--setup=" + exampleSetupPath, "--launchid=demo", "--", exampleAppPath,
                                "--from-updater", "x y"};
         },
         idTakenOver + successfulUpdate + loopEnds,
         [](const Outcome &run) {
             const QStringList setupLogs = QDir(run.paths.logs).entryList({"setup-*-demo.log"});
             ASSERT_EQ(setupLogs.size(), 1);
             const QByteArray setupLog = readFile(run.paths.logs + u'/' + setupLogs[0]);
             EXPECT_TRUE(setupLog.contains("example setup: started with arguments: /SILENT /LOG=")) << setupLog.data();
             EXPECT_TRUE(setupLog.contains("example setup: installed, exit code 0" + QByteArray(lineEnd))) << setupLog.data();

             const QString report = run.paths.dataHome + QStringLiteral("/corventa/example-app-relaunched.txt");
             ASSERT_TRUE(waitFor([&] { return readFile(report).contains("argument 2"); }));
             const QByteArray text = readFile(report);
             EXPECT_TRUE(text.contains("argument count: 2\nargument 1: --from-updater\nargument 2: x y\n")) << text.data();
             // The updater runs in its own directory, and the relaunched program with it.
             const QString updaterDir = QFileInfo(run.paths.updaterFolder).canonicalFilePath();
             EXPECT_TRUE(text.contains(("working directory: " + updaterDir + u'\n').toUtf8())) << text.data();
         }},
    };
}

class UpdaterRun : public ::testing::TestWithParam<Case> {
protected:
    Outcome run(const Case &c)
    {
        EXPECT_TRUE(sandbox.valid());
        Outcome result;
        Paths &p = result.paths;
        p.dir = sandbox.dir;
        p.dataHome = sandbox.dataHome;
        p.logs = sandbox.logs;
        p.setup = sandbox.setup;
        p.app = sandbox.app;
        p.appName = QFileInfo(p.app).fileName();
        p.updaterFolder = sandbox.updaterFolder;

        static_cast<Result &>(result) =
            sandbox.run({.arguments = c.arguments(p), .environment = c.environment, .streams = c.streams});
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.logFileNames.size(), 1) << result.logFileNames.join(u' ').toStdString();

        result.setup = readRecord(p.setup);
        const bool relaunches = std::ranges::any_of(c.entries, [](const Expected &e) {
            return QLatin1String(e.message) == QLatin1String(relaunched)
                   || QLatin1String(e.message) == QLatin1String(relaunchedUnchanged);
        });
        if (relaunches && c.arguments(p).contains(p.app)) {
            waitFor([&] { return readRecord(p.app).has_value(); });
        }
        result.app = readRecord(p.app);
        return result;
    }

    // The setup and the application in a folder with non-ASCII characters.
    UpdaterSandbox sandbox{updaterPath, {.child = childPath, .binName = QStringLiteral("bin ✓ ü")}};
};

TEST_P(UpdaterRun, EndsInOrder)
{
    const Case &c = GetParam();
    const Outcome result = run(c);

    EXPECT_EQ(result.signal, 0) << result.err.toStdString();
    EXPECT_EQ(result.exitCode, 0);

    std::vector<std::string> toStdout;
    std::vector<std::string> toStderr;
    std::vector<std::string> toFile;
    for (const Expected &e : c.entries) {
        const std::string line = std::string(e.tag) + ' ' + e.message;
        const bool severe = std::string_view(e.tag) == "ERRO" || std::string_view(e.tag) == "CRIT";
        (severe ? toStderr : toStdout).push_back(line);
        // The launch id is taken over before the log file is made.
        if (std::string_view(e.message) != overwriting) {
            toFile.push_back(line);
        }
    }
    if (c.streams == Streams::captured) {
        EXPECT_EQ(summary(result.outLines), toStdout);
        // Only the example application prints, and it may do so before the updater's end.
        for (const QString &line : result.otherOut) {
            EXPECT_TRUE(line.startsWith(u"example corventa app: ") || line.startsWith(u"working directory: ")
                        || line.startsWith(u"argument "))
                << line.toStdString();
        }
    }
    if (c.streams != Streams::allClosed) {
        EXPECT_EQ(summary(result.errLines), toStderr);
    }

    // A new log file starts with its four-line banner.
    ASSERT_GE(result.fileLines.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(result.fileLines[i].fields, "func=flog::file_hook::file_hook");
    }
    const std::vector<LogLine> entries(result.fileLines.begin() + 4, result.fileLines.end());
    EXPECT_EQ(summary(entries), toFile);

#if !defined(_WIN32)
    // Signal dispositions exist only on Linux.
    for (const auto &record : {result.setup, result.app}) {
        if (record.has_value()) {
            const quint64 sigpipe = quint64{1} << (SIGPIPE - 1);
            EXPECT_EQ(record->ignored & sigpipe, 0u) << "children start with the default SIGPIPE action";
            EXPECT_EQ(record->caught & sigpipe, 0u);
        }
    }
#endif

    Outcome checked = result;
    checked.fileLines = entries;
    c.check(checked);
}

INSTANTIATE_TEST_SUITE_P(Updater, UpdaterRun, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &param) { return param.param.name; });

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
