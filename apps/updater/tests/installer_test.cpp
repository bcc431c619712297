// Installer kinds: the program and arguments that start each kind of setup,
// and how its exit code is judged.

#include "exit_codes.h"
#include "installer.h"
#include "update_app.h"

#include "test_support/capture_hook.h"
#include "child_record.h"
#include "test_support/data_home.h"
#include "flog/logger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using updater::InstallerKind;
using updater::SetupResult;

// How this system hands a path to another program: Windows in its native form.
QString handed([[maybe_unused]] const char *linux, [[maybe_unused]] const char *windows)
{
#if defined(_WIN32)
    // Each build reads one of the two parameters, which is why both may go unused. The literals
    // are read as UTF-8, so the ü in the setup's folder survives on either system.
    return QString::fromUtf8(windows);
#else
    return QString::fromUtf8(linux);
#endif
}

// Written with forward slashes and a space in the user's folder, so that the rows show both the
// change to the native form and the quoting that the space calls for.
const QString logPath = QStringLiteral("C:/Users/Ann Lee/AppData/Local/corventa/logs/setup-1.log");
// Also given to rows that are no package, such as InnoIsTheDefault and MsiNotAtTheEnd: that the
// system has an installer for packages must not by itself turn a setup into one.
const QString msiexec = QStringLiteral("C:/Windows/system32/msiexec.exe");

// One call of setupCommand and what it must give. The kind, setup, extra, msiInstaller, form and
// withoutLog go in; program, arguments, package and windowsLine are expected back. The rows fill
// the fields by position, so a new field belongs at the end with a default, or the values of the
// existing rows shift.
struct CommandRow {
    // Becomes the last part of the test's name, so it must be unique among the rows and consist of
    // letters and digits.
    const char *name;
    InstallerKind kind;
    QString setup;
    // Expected behind the switches that the kind itself sets, in the same order and with empty
    // ones kept; only the folder switch of NSIS changes its place.
    QStringList extra;
    // The system's installer for packages; empty where there is none.
    QString msiInstaller;
    // The setup's own path in the system's form or, for a package, the system's installer, with
    // the setup then moved into the arguments behind "/i".
    QString program;
    QStringList arguments;
    // An expected result, not an input: setupCommand finds it out from the setup's name and from
    // whether there is an installer for packages.
    bool package;
    // Decides how the log switch is written for Inno: the plain vector holds /LOG=path, the
    // Windows form holds /LOG="path" with the quotes as part of the argument itself.
    updater::CommandLineForm form = updater::CommandLineForm::argumentVector;
    // The Windows command line after the program; not checked when empty.
    QString windowsLine = {};
    // No log path handed over.
    bool withoutLog = false;
};

// GoogleTest finds this through the row's namespace, so it has to stay beside the struct. Without
// it a failure would print the row as raw bytes.
void PrintTo(const CommandRow &row, std::ostream *out)
{
    *out << row.name;
}

class InstallerSetupCommand : public testing::TestWithParam<CommandRow> {};

TEST_P(InstallerSetupCommand, StartsTheSetupSoThatItRunsSilently)
{
    const CommandRow &row = GetParam();
    // An empty log path stands for none: the command then has no /LOG= for Inno, and no /l*v with
    // a path behind it for a package.
    const updater::SetupCommand command =
        updater::setupCommand(row.kind, row.setup, row.withoutLog ? QString() : logPath, row.extra, row.msiInstaller,
                              row.form);
    EXPECT_EQ(command.program, row.program);
    // The whole vector is compared, so a missing, additional or moved argument fails the row. The
    // joined text makes an empty argument visible as two bars side by side.
    EXPECT_EQ(command.arguments, row.arguments) << command.arguments.join(u'|').toStdString();
    EXPECT_EQ(command.package, row.package);
    if (!row.windowsLine.isEmpty()) {
        EXPECT_EQ(updater::windowsArguments(command), row.windowsLine);
    }
}

const QString setupExe = QStringLiteral("C:/Program Files/Corventa ü/setup.exe");
const QString handedSetupExe =
    handed("C:/Program Files/Corventa ü/setup.exe", R"(C:\Program Files\Corventa ü\setup.exe)");
const QString handedLog = handed("C:/Users/Ann Lee/AppData/Local/corventa/logs/setup-1.log",
                                 R"(C:\Users\Ann Lee\AppData\Local\corventa\logs\setup-1.log)");
constexpr auto windowsForm = updater::CommandLineForm::windows;
// Has a space on purpose: the usual rules would put the argument in quotes, while NSIS needs it
// bare at the end of the line.
const QString myApp = QStringLiteral(R"(/D=C:\Users\Ann Lee\My App)");

INSTANTIATE_TEST_SUITE_P(
    Kinds, InstallerSetupCommand,
    testing::Values(
        CommandRow{"InnoIsTheDefault", InstallerKind::inno, setupExe, {}, msiexec, handedSetupExe,
                   {QStringLiteral("/SILENT"), "/LOG=" + handedLog}, false},
        // Further arguments follow in order and are handed over as given.
        CommandRow{"InnoWithFurtherArguments",
                   InstallerKind::inno,
                   setupExe,
                   {QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=C:/x y"), QString()},
                   {},
                   handedSetupExe,
                   {QStringLiteral("/SILENT"), "/LOG=" + handedLog, QStringLiteral("/VERYSILENT"),
                    QStringLiteral("/DIR=C:/x y"), QString()},
                   false},
        // Inno Setup's documented form, taken whole by the Windows rules and
        // by installers that read their own command line; the rest quoted only
        // where needed.
        CommandRow{"InnoLogSwitchOnWindows",
                   InstallerKind::inno,
                   setupExe,
                   {QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=C:/x y"), QString(), QStringLiteral(R"(say "hi")")},
                   {},
                   handedSetupExe,
                   {QStringLiteral("/SILENT"), "/LOG=\"" + handedLog + u'"', QStringLiteral("/VERYSILENT"),
                    QStringLiteral("/DIR=C:/x y"), QString(), QStringLiteral(R"(say "hi")")},
                   false,
                   windowsForm,
                   "/SILENT /LOG=\"" + handedLog + QStringLiteral(R"(" /VERYSILENT "/DIR=C:/x y" "" "say \"hi\"")")},
        CommandRow{"InnoWithoutLogPath", InstallerKind::inno, setupExe, {}, {}, handedSetupExe,
                   {QStringLiteral("/SILENT")}, false, windowsForm, QStringLiteral("/SILENT"), true},
        CommandRow{"NsisTakesNoLogPath", InstallerKind::nsis, setupExe, {QStringLiteral("/D=C:/target")}, msiexec,
                   handedSetupExe, {QStringLiteral("/S"), QStringLiteral("/D=C:/target")}, false},
        // NSIS reads its folder from "/D=" to the end of its command line:
        // last, unquoted, spaces and all; of several the last one.
        CommandRow{"NsisFolderLastAndUnquoted",
                   InstallerKind::nsis,
                   setupExe,
                   {QStringLiteral("/D=C:/first"), myApp, QStringLiteral("/NCRC"), QStringLiteral("a b")},
                   {},
                   handedSetupExe,
                   {QStringLiteral("/S"), QStringLiteral("/D=C:/first"), QStringLiteral("/NCRC"), QStringLiteral("a b"),
                    myApp},
                   false,
                   windowsForm,
                   QStringLiteral(R"(/S /D=C:/first /NCRC "a b" /D=C:\Users\Ann Lee\My App)")},
        CommandRow{"NsisFolderLastAsAnArgument", InstallerKind::nsis, setupExe, {myApp, QStringLiteral("/NCRC")}, {},
                   handedSetupExe, {QStringLiteral("/S"), QStringLiteral("/NCRC"), myApp}, false},
        // No other program can run a package: the kind does not count.
        CommandRow{"PackageWhateverTheKind",
                   InstallerKind::nsis,
                   QStringLiteral("C:/Downloads/App Setup.MsI"),
                   {QStringLiteral("INSTALLDIR=C:/x")},
                   msiexec,
                   handed("C:/Windows/system32/msiexec.exe", R"(C:\Windows\system32\msiexec.exe)"),
                   {QStringLiteral("/i"), handed("C:/Downloads/App Setup.MsI", R"(C:\Downloads\App Setup.MsI)"),
                    QStringLiteral("/qn"), QStringLiteral("/norestart"), QStringLiteral("/l*v"), handedLog,
                    QStringLiteral("INSTALLDIR=C:/x")},
                   true},
        CommandRow{"PackageWithoutLogPath",
                   InstallerKind::inno,
                   QStringLiteral("C:/Downloads/setup.msi"),
                   {},
                   msiexec,
                   handed("C:/Windows/system32/msiexec.exe", R"(C:\Windows\system32\msiexec.exe)"),
                   {QStringLiteral("/i"), handed("C:/Downloads/setup.msi", R"(C:\Downloads\setup.msi)"),
                    QStringLiteral("/qn"), QStringLiteral("/norestart")},
                   true,
                   windowsForm,
                   {},
                   true},
        // Linux: a file called so is a program like any other.
        CommandRow{"PackageWithoutASystemInstaller", InstallerKind::inno, QStringLiteral("/opt/app/setup.msi"), {}, {},
                   handed("/opt/app/setup.msi", R"(\opt\app\setup.msi)"),
                   {QStringLiteral("/SILENT"), "/LOG=" + handedLog}, false},
        CommandRow{"MsiNotAtTheEnd", InstallerKind::nsis, QStringLiteral("C:/setup.msi.exe"), {}, msiexec,
                   handed("C:/setup.msi.exe", R"(C:\setup.msi.exe)"), {QStringLiteral("/S")}, false}),
    [](const testing::TestParamInfo<CommandRow> &param) { return param.param.name; });

// Quoted only where the Windows rules need it, as the framework quotes its
// own starts: NSIS takes "/S" only as it stands.
TEST(InstallerWindowsArguments, QuotedOnlyWhereNeeded)
{
    const std::vector<std::pair<QString, QString>> rows = {
        {QStringLiteral("/S"), QStringLiteral("/S")},
        {QStringLiteral(R"(C:\Program Files\x)"), QStringLiteral(R"("C:\Program Files\x")")},
        {QString(), QStringLiteral(R"("")")},
        {QStringLiteral(R"(C:\dir with space\)"), QStringLiteral(R"("C:\dir with space\\")")},
        {QStringLiteral(R"(ends\)"), QStringLiteral(R"(ends\)")},
        {QStringLiteral(R"(say "hi")"), QStringLiteral(R"("say \"hi\"")")},
        {QStringLiteral(R"(a\"b)"), QStringLiteral(R"("a\\\"b")")},
        {QStringLiteral("tab\there"), QStringLiteral("\"tab\there\"")},
        {QStringLiteral("Grüße"), QStringLiteral("Grüße")},
    };
    // One argument at a time, so that the quoting is seen apart from the joining.
    for (const auto &[argument, written] : rows) {
        EXPECT_EQ(updater::windowsArguments(QStringList{argument}), written) << argument.toStdString();
    }
    // The joining: a single space between the arguments, each quoted on its own account.
    EXPECT_EQ(updater::windowsArguments(QStringList{QStringLiteral("/S"), QStringLiteral("a b")}),
              QStringLiteral(R"(/S "a b")"));
}

// The match is exact: another case or a space at the end makes a name unknown, and an empty name
// gives no kind rather than a default one. "msi" is no kind either, since a package is recognised
// by its file.
TEST(InstallerKindNames, OnlyTheKnownNamesAsWritten)
{
    EXPECT_EQ(updater::installerKind(u"inno"), InstallerKind::inno);
    EXPECT_EQ(updater::installerKind(u"nsis"), InstallerKind::nsis);
    for (const QStringView name : {u"", u"NSIS", u"msi", u"inno ", u"wix"}) {
        EXPECT_EQ(updater::installerKind(name), std::nullopt) << name.toString().toStdString();
    }
}

// The same number is judged differently by the package flag alone: 3010 and 1641 are Windows
// Installer's codes for an installation that succeeded but needs or has begun a restart, and from
// another setup they count as failures.
TEST(InstallerExitCodes, RestartCodesCountOnlyForPackages)
{
    struct Row {
        bool package;
        int exitCode;
        SetupResult expected;
    };
    const std::vector<Row> rows = {
        {false, 0, SetupResult::succeeded},      {false, 3010, SetupResult::failed},
        {false, 1641, SetupResult::failed},      {false, 3, SetupResult::failed},
        {true, 0, SetupResult::succeeded},       {true, 3010, SetupResult::restartRequired},
        {true, 1641, SetupResult::restartRequired}, {true, 1603, SetupResult::failed},
        {true, -1, SetupResult::failed},
    };
    for (const Row &row : rows) {
        // Only the flag is set: neither the program nor the arguments are needed to judge the exit
        // code.
        updater::SetupCommand command;
        command.package = row.package;
        EXPECT_EQ(updater::setupResult(command, row.exitCode), row.expected)
            << "package " << row.package << ", exit code " << row.exitCode;
    }
}

// Each kind's own codes first; Windows Installer's where a setup may pass
// them on; a code that no row names is a failure all the same.
TEST(InstallerExitCodes, ReadInTheTableOfTheirInstaller)
{
    using updater::ExitMeaning;
    struct Row {
        InstallerKind kind;
        bool package;
        // Handed in rather than taken from the build, so that the readings for both systems are
        // tested on either one.
        bool windows;
        int exitCode;
        ExitMeaning meaning;
        const char *description;
    };
    // Code 5 of an Inno setup on Windows shows the order: its own table answers before Windows
    // Installer's. With 3010 from an NSIS setup, its own table has no such row, so Windows
    // Installer's gives restartNeeded, although setupResult counts the same code as failed for a
    // setup that is no package. The reading explains a code; it does not decide the result.
    const std::vector<Row> rows = {
        {InstallerKind::inno, false, false, 8, ExitMeaning::restartNeeded, "setup cannot proceed until the system restarts"},
        {InstallerKind::inno, false, true, 5, ExitMeaning::cancelled, "cancelled during the installation"},
        {InstallerKind::nsis, false, false, 1, ExitMeaning::cancelled, "installation aborted by the user"},
        {InstallerKind::nsis, false, true, 2, ExitMeaning::failed, "installation aborted by the script"},
        // NSIS has no code 8 of its own.
        {InstallerKind::nsis, false, false, 8, ExitMeaning::failed, "no documented meaning"},
        // Passed on by a setup that runs a package, only where there is Windows Installer.
        {InstallerKind::inno, false, true, 1618, ExitMeaning::anotherInstallRunning, "another installation is in progress"},
        {InstallerKind::inno, false, false, 1618, ExitMeaning::failed, "no documented meaning"},
        {InstallerKind::nsis, false, true, 112, ExitMeaning::diskFull, "not enough space on the disk"},
        {InstallerKind::nsis, false, true, 3010, ExitMeaning::restartNeeded,
         "a restart is required to complete the installation"},
        // A package is Windows Installer's whatever the kind: 1 and 5 are no codes of its own.
        {InstallerKind::nsis, true, true, 1, ExitMeaning::failed, "no documented meaning"},
        {InstallerKind::inno, true, true, 5, ExitMeaning::failed, "no documented meaning"},
        {InstallerKind::inno, true, true, 1602, ExitMeaning::cancelled, "the user cancelled the installation"},
        {InstallerKind::inno, true, true, 1638, ExitMeaning::alreadyInstalled,
         "another version of the product is already installed"},
        {InstallerKind::inno, true, true, 1625, ExitMeaning::blockedByPolicy,
         "the installation is forbidden by system policy"},
        {InstallerKind::inno, true, true, 32, ExitMeaning::inUse, "a file is in use by another process"},
        {InstallerKind::inno, true, true, 1639, ExitMeaning::invalidArguments, "invalid command line argument"},
        {InstallerKind::inno, true, true, 1654, ExitMeaning::notSupported, "not supported on this version of Windows"},
        {InstallerKind::inno, true, true, -1, ExitMeaning::failed, "no documented meaning"},
    };
    for (const Row &row : rows) {
        // The call takes the exit code before the system, the reverse of their order in the row.
        const updater::ExitCodeReading reading = updater::readExitCode(row.kind, row.package, row.exitCode, row.windows);
        EXPECT_EQ(reading.meaning, row.meaning) << row.exitCode << " package " << row.package;
        EXPECT_EQ(reading.description.toStdString(), row.description) << row.exitCode << " package " << row.package;
    }
    // The guide's table of exit codes is compared with these words too, so a changed word has to
    // be changed in docs/integration.md as well.
    EXPECT_EQ(updater::exitMeaningText(ExitMeaning::anotherInstallRunning), QStringLiteral("another-install-running"));
}

} // namespace
