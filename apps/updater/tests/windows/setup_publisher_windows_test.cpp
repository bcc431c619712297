// The setup's publisher under Wine: the real updater.exe, signed at build time
// by the test publisher and unsigned as built, with the example setup and the
// example package signed by the publisher, by a renewed certificate of it, by
// another publisher and by one with the publisher's common name in another
// organisation (sign_test_programs.sh). Checked: which setups run, the line
// that says why, the reason in the record, and the setup held from its check
// to its end. Wine checks a program's signature for changes and names its
// signer, but trusts any root and does not check a package's content against
// its signature.

#include "host_path.h"
#include "setup_start.h"
#include "updater_run.h"

#include "test_support/scoped_data_home.h"
#include "utils/update_record.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace updater_test;
using Messages = std::vector<std::string>;
using utils::UpdateReason;

const QString updaterPath = windowsPath(UPDATER_PATH);
const QString exampleSetupPath = windowsPath(EXAMPLE_SETUP_PATH);
const QString installers = windowsPath(TEST_INSTALLERS);
const QString signedPrograms = windowsPath(SIGNED_PROGRAMS);

constexpr const char *verified = "setup publisher verified";
constexpr const char *notSigned = "setup not signed";
constexpr const char *mismatch = "setup publisher mismatch";

QString signedFile(const char *name)
{
    return signedPrograms + u'\\' + QLatin1String(name);
}

QString sha256Of(const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
}

// The signed setup with one byte of its DOS stub changed after signing: it
// still runs, so a check that let it pass would show.
QString alteredSetup(const UpdaterSandbox &sandbox)
{
    QByteArray bytes = readFile(signedFile("setup-publisher.exe"));
    const qsizetype at = bytes.indexOf("DOS mode");
    EXPECT_GT(at, 0);
    bytes[at] = 'd';
    const QString path = QDir::toNativeSeparators(sandbox.bin + QStringLiteral("/altered-setup.exe"));
    EXPECT_TRUE(writeFile(path, bytes));
    return path;
}

enum class Updater { publishers, unsignedBuild };

struct Case {
    std::string name;
    Updater updater;
    std::function<QString(const UpdaterSandbox &)> setup;
    QStringList options;
    // The line between the start and the launch, or the refusal; and its
    // fields after func and obj.
    const char *decision;
    QString fields;
    bool digest = false;
    UpdateReason reason = UpdateReason::none;
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

std::function<QString(const UpdaterSandbox &)> file(QString path)
{
    return [path](const UpdaterSandbox &) { return path; };
}

const QString publisherSubject = QStringLiteral("CN=Corventa Test Publisher, O=Corventa");
const QString verifiedFields = QStringLiteral("^publisher=Corventa Test Publisher$");
// The system's texts differ (Wine words them its own way, and has none for
// some); the numbers do not.
const QString noSignature = QStringLiteral(R"(^reason=.* \(0x800b0100\)$)");
const QString badDigest = QStringLiteral(R"(^reason=.* \(0x80096010\)$)");

std::vector<Case> cases()
{
    const QString unsignedSetup = exampleSetupPath;
    const QString publishers = signedFile("setup-publisher.exe");
    const QString other = signedFile("setup-other.exe");
    const QString byName = QStringLiteral("--publisher=Corventa Test Publisher");
    return {
        // A signed updater: its own publisher's subject is required.
        {"SignedUpdaterRunsASetupOfItsPublisher", Updater::publishers, file(publishers), {}, verified, verifiedFields},
        {"RenewedCertificateOfThePublisherRuns", Updater::publishers, file(signedFile("setup-renewed.exe")), {},
         verified, verifiedFields},
        {"OtherPublisherIsRefused", Updater::publishers, file(other), {}, mismatch,
         "^expected=" + QRegularExpression::escape(publisherSubject)
             + " found=CN=Other Publisher, O=Other Vendor$",
         false, UpdateReason::publisherMismatch},
        // The same common name in another organisation is another subject.
        {"SameNameOfAnotherOrganisationIsRefused", Updater::publishers, file(signedFile("setup-elsewhere.exe")), {},
         mismatch,
         "^expected=" + QRegularExpression::escape(publisherSubject)
             + " found=CN=Corventa Test Publisher, O=Elsewhere$",
         false, UpdateReason::publisherMismatch},
        {"UnsignedSetupIsRefused", Updater::publishers, file(unsignedSetup), {}, notSigned, noSignature, false,
         UpdateReason::setupUnsigned},
        {"SetupAlteredAfterSigningIsRefused", Updater::publishers, alteredSetup, {}, notSigned, badDigest, false,
         UpdateReason::setupUnsigned},
        {"DigestAndPublisherBothHold", Updater::publishers, file(publishers), {"--sha256=" + sha256Of(publishers)},
         verified, verifiedFields, true},
        {"RightDigestOfAnotherPublishersSetupIsRefused", Updater::publishers, file(other),
         {"--sha256=" + sha256Of(other)}, mismatch,
         "^expected=" + QRegularExpression::escape(publisherSubject) + " found=", true,
         UpdateReason::publisherMismatch},
        // The option has to hold beside the updater's own publisher.
        {"SignedUpdaterWithTheWrongNameIsRefused", Updater::publishers, file(publishers),
         {"--publisher=Other Publisher"}, mismatch, "^expected=Other Publisher found=Corventa Test Publisher$", false,
         UpdateReason::publisherMismatch},

        // Windows Installer packages: the same rule, through msiexec.
        {"PackageOfThePublisherInstalls", Updater::publishers, file(signedFile("package-publisher.msi")), {},
         verified, verifiedFields},
        {"PackageOfAnotherPublisherIsRefused", Updater::publishers, file(signedFile("package-other.msi")), {},
         mismatch, "^expected=" + QRegularExpression::escape(publisherSubject) + " found=CN=Other Publisher", false,
         UpdateReason::publisherMismatch},
        {"UnsignedPackageIsRefused", Updater::publishers, file(installers + QStringLiteral("\\example.msi")), {},
         notSigned, noSignature, false, UpdateReason::setupUnsigned},

        // A developer's build: nothing checked, unless --publisher names the signer.
        {"UnsignedUpdaterChecksNothing", Updater::unsignedBuild, file(unsignedSetup), {}, publisherNotChecked, noSignature},
        {"PublisherNamedRuns", Updater::unsignedBuild, file(publishers), {byName}, verified, verifiedFields},
        {"PublisherNamedRefusesAnother", Updater::unsignedBuild, file(other), {byName}, mismatch,
         "^expected=Corventa Test Publisher found=Other Publisher$", false, UpdateReason::publisherMismatch},
        {"PublisherNamedRefusesAnUnsignedSetup", Updater::unsignedBuild, file(unsignedSetup), {byName}, notSigned,
         noSignature, false, UpdateReason::setupUnsigned},
        // An empty name names no signer: it is no way to turn the check off.
        {"EmptyPublisherNameRefusesEverySetup", Updater::unsignedBuild, file(publishers), {"--publisher="}, mismatch,
         "^expected= found=Corventa Test Publisher$", false, UpdateReason::publisherMismatch},
    };
}

// Every entry of the run's log file, also those that the harness leaves out.
std::vector<LogLine> allEntries(const Result &result)
{
    std::vector<LogLine> lines = logLines(result.logFile, "log file");
    std::erase_if(lines, [](const LogLine &line) { return line.fields.startsWith(u"func=flog::file_hook::"); });
    return lines;
}

// Runs the case's updater with its setup and checks what it decided.
void expectDecision(const Case &c)
{
    UpdaterSandbox sandbox(c.updater == Updater::publishers ? signedFile("updater.exe") : updaterPath);
    ASSERT_TRUE(sandbox.valid());
    const QString setup = c.setup(sandbox);
    const bool package = setup.endsWith(QStringLiteral(".msi"));
    const QString target = QDir::toNativeSeparators(sandbox.dir + QStringLiteral("/installed"));
    QStringList arguments = c.options + QStringList{"--setup=" + setup};
    if (package) {
        arguments.append("--setup-arg=INSTALLDIR=" + target);
    }
    arguments.append(QStringLiteral("--"));

    const Result result = sandbox.run({.arguments = arguments, .timeout = std::chrono::seconds(150)});

    ASSERT_TRUE(result.ended);
    Messages expected{starting, status};
    if (c.digest) {
        expected.emplace_back(digestVerified);
    }
    expected.emplace_back(c.decision);
    const bool runs = c.reason == UpdateReason::none;
    if (runs) {
        expected.insert(expected.end(), {launching, setupOk, status, updateOk, noRelaunch, exited});
    } else {
        expected.insert(expected.end(), {status, updateFailed, exited});
    }
    const std::vector<LogLine> entries = allEntries(result);
    EXPECT_EQ(messagesOf(entries), expected);
    const QString fields = fieldsOf(entries, c.decision).section(u' ', 2);
    EXPECT_TRUE(QRegularExpression(c.fields).match(fields).hasMatch()) << fields.toStdString();

    if (package) {
        EXPECT_EQ(QFileInfo::exists(target + QStringLiteral("\\example_app.exe")), runs);
    } else {
        // The example setup writes its log where the updater tells it.
        EXPECT_EQ(sandbox.logFiles(QStringLiteral("setup-*.log")).size(), runs ? 1 : 0);
    }

    const test_support::ScopedDataHome home(sandbox.dataHome);
    const std::optional<utils::UpdateRecord> record = utils::lastUpdateRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->outcome, runs ? utils::UpdateOutcome::succeeded : utils::UpdateOutcome::notStarted);
    if (!runs) {
        EXPECT_EQ(record->reason, c.reason);
        EXPECT_FALSE(record->detail.isEmpty());
    }
}

class SetupPublisher : public testing::TestWithParam<Case> {};

TEST_P(SetupPublisher, Run)
{
    expectDecision(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Windows, SetupPublisher, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &param) { return param.param.name; });

// Started from the installation, the signed updater goes on from its copy,
// which carries the same signature and is handed the same options.
TEST(SetupPublisherRelocated, TheCopyChecksAsTheUpdaterStarted)
{
    UpdaterSandbox sandbox(signedFile("updater.exe"));
    ASSERT_TRUE(sandbox.valid());
    const QString installed = sandbox.dir + QStringLiteral("/installed");
    ASSERT_TRUE(QDir().mkpath(installed));
    const QString updater = QDir::toNativeSeparators(installed + QStringLiteral("/updater.exe"));
    ASSERT_TRUE(QFile::copy(signedFile("updater.exe"), updater));

    struct Row {
        QStringList options;
        const char *decision;
    };
    int run = 0;
    for (const Row &row : {Row{{}, verified}, Row{{QStringLiteral("--publisher=Other Publisher")}, mismatch}}) {
        const QString launchId = QStringLiteral("relocated%1").arg(++run);
        SCOPED_TRACE(launchId.toStdString());
        const Result result = sandbox.run({.arguments = row.options + QStringList{"--launchid=" + launchId,
                                                                                  "--setup=" + signedFile("setup-publisher.exe"),
                                                                                  QStringLiteral("--")},
                                           .program = updater,
                                           .launchId = launchId,
                                           .awaitLogEnd = true,
                                           .timeout = std::chrono::seconds(150)});
        ASSERT_TRUE(result.ended);
        const Messages messages = messagesOf(allEntries(result));
        EXPECT_EQ(std::ranges::count(messages, std::string(inCopy)), 1) << testing::PrintToString(messages);
        EXPECT_EQ(std::ranges::count(messages, std::string(row.decision)), 1) << testing::PrintToString(messages);
        EXPECT_EQ(std::ranges::count(messages, std::string(setupOk)), row.decision == verified ? 1 : 0);
    }
}

// From the check of its signature to its end nobody can write or delete the
// setup: the file checked is the file that starts, also without --sha256.
TEST(SetupPublisherHeld, FileStaysAsCheckedUntilTheEnd)
{
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString setup = QDir::toNativeSeparators(folder.filePath(QStringLiteral("setup.exe")));
    ASSERT_TRUE(QFile::copy(signedFile("setup-publisher.exe"), setup));
    updater::SetupCommand command;
    command.program = setup;
    updater::SetupStart start(command, platform::folder_handle(), std::chrono::minutes(1));

    const updater::PublisherCheck checked =
        start.checkPublisher(setup, {.name = QStringLiteral("Corventa Test Publisher")});

    EXPECT_EQ(checked.outcome, updater::PublisherCheck::Outcome::verified);
    QFile file(setup);
    EXPECT_FALSE(file.open(QIODevice::ReadWrite));
    EXPECT_FALSE(QFile::remove(setup));
    start.ended();
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
}

// Windows checks a package's content against its signature; Wine takes an
// altered package for signed still, and so cannot show this.
TEST(SetupPublisherPackage, AlteredAfterSigningIsRefused)
{
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
        GTEST_SKIP() << "Wine does not check a package's content against its signature";
    }
    const auto altered = [](const UpdaterSandbox &sandbox) {
        QByteArray bytes = readFile(signedFile("package-publisher.msi"));
        // A byte of the embedded cabinet, which the signature covers.
        const qsizetype at = bytes.indexOf("MSCF") + 0x1000;
        EXPECT_GT(at, 0x1000);
        EXPECT_LT(at, bytes.size());
        bytes[at] = static_cast<char>(~bytes[at]);
        const QString path = QDir::toNativeSeparators(sandbox.bin + QStringLiteral("/altered.msi"));
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    };
    expectDecision({"AlteredPackage", Updater::publishers, altered, {}, notSigned, badDigest, false,
                    UpdateReason::setupUnsigned});
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
