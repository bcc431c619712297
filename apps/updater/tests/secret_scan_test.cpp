// The real updater with a credential of every known shape among its relaunch
// arguments, its setup arguments, its setup path and its launch id, and an
// outside secret scanner (secretlint with its recommended rules, installed by
// scripts/install-deps) on what the updater wrote: the scanner finds the
// credentials in a file that holds them, and nothing in the console output or
// the log file. Then the example of every hiding rule in each of those places
// at once, looked for in the output directly.

#include "test_support/known_credentials.h"
#include "updater_run.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <set>

namespace {

const QString scannerFolder = QStringLiteral(SECRETLINT_DIR);

QString scannerProgram()
{
    return scannerFolder + QStringLiteral("/node_modules/.bin/secretlint");
}

// The lines of each file on which the scanner found a secret, by file name.
// Fails the test and returns nothing when the scanner does not answer.
std::optional<std::map<QString, std::set<int>>> scan(const QStringList &files, const QString &folder)
{
    const QString rules = QDir(folder).filePath(QStringLiteral("secretlintrc.json"));
    QFile rc(rules);
    if (!rc.open(QIODevice::WriteOnly)
        || rc.write(R"({"rules":[{"id":"@secretlint/secretlint-rule-preset-recommend"}]})") < 0) {
        ADD_FAILURE() << "cannot write " << rules.toStdString();
        return std::nullopt;
    }
    rc.close();
    QProcess scanner;
    scanner.setWorkingDirectory(folder);
    scanner.start(scannerProgram(),
                  QStringList{QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--secretlintrc"), rules}
                      + files);
    if (!scanner.waitForFinished(120000) || scanner.exitStatus() != QProcess::NormalExit
        || (scanner.exitCode() != 0 && scanner.exitCode() != 1)) {
        ADD_FAILURE() << "secretlint did not run: " << scanner.readAllStandardError().toStdString();
        return std::nullopt;
    }
    const QJsonDocument report = QJsonDocument::fromJson(scanner.readAllStandardOutput());
    std::map<QString, std::set<int>> found;
    for (const QJsonValue &file : report.array()) {
        std::set<int> &lines = found[QFileInfo(file[QLatin1StringView("filePath")].toString()).fileName()];
        for (const QJsonValue &message : file[QLatin1StringView("messages")].toArray()) {
            lines.insert(message[QLatin1StringView("loc")][QLatin1StringView("start")][QLatin1StringView("line")].toInt());
        }
    }
    return found;
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(UpdaterSecretScanner, FindsTheCredentialsGivenAndNoneInTheUpdatersOutput)
{
    if (!QFileInfo(scannerProgram()).isExecutable()) {
        GTEST_SKIP() << "secretlint is not installed (scripts/install-deps installs it into .tools/secretlint)";
    }
    QStringList credentials;
    std::vector<bool> scannerKnows;
    for (const test_support::known_credential &c : test_support::knownCredentials) {
        credentials.append(QString::fromLatin1(c.value));
        scannerKnows.push_back(c.scannerKnows);
    }
    const QString pem = QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\n")
        + QString::fromLatin1(test_support::pemBody) + QStringLiteral("\n-----END RSA PRIVATE KEY-----");
    const QString openSsh = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjE")
        + QString::fromLatin1(test_support::pemBody.substr(8)) + QStringLiteral("\n-----END OPENSSH PRIVATE KEY-----");

    updater_test::UpdaterSandbox sandbox(QStringLiteral(UPDATER_PATH), {.child = QStringLiteral(UPDATER_TEST_CHILD)});
    ASSERT_TRUE(sandbox.valid());
    // A setup path that holds tokens and a signed download's query.
    const QString setup = sandbox.place(
        QStringLiteral(UPDATER_TEST_CHILD),
        QStringLiteral("setup-%1-%2.exe?sv=2022-11-02&se=2026-12-31&sig=Q2hhbmdlTWUuLi5Ob3RBUmVhbFNpZw%3D%3D")
            .arg(credentials[2], credentials[9]));
    ASSERT_FALSE(setup.isEmpty());

    // Every credential under an option name that tells nothing, then alone;
    // the private keys too; the same as the setup's properties.
    QStringList relaunch{sandbox.app};
    QStringList arguments{QStringLiteral("--setup=") + setup,
                          QStringLiteral("--launchid=") + credentials[4] + u'\n' + openSsh};
    int n = 0;
    for (const QString &credential : credentials + QStringList{pem, openSsh}) {
        ++n;
        relaunch << QStringLiteral("--opt%1=").arg(n) + credential << credential;
        arguments << QStringLiteral("--setup-arg=PROP_%1=").arg(n) + credential;
    }
    arguments << QStringLiteral("--") << relaunch;

    const updater_test::Result run = sandbox.run({.arguments = arguments});
    ASSERT_TRUE(run.ended);
    ASSERT_FALSE(run.logFile.isEmpty()) << run.out.toStdString();
    ASSERT_TRUE(run.logFile.contains("relaunched corventa successfully")) << run.logFile.toStdString();

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QByteArray given;
    for (const QString &credential : credentials + QStringList{pem, openSsh}) {
        given += credential.toLatin1().replace('\n', ' ') + '\n';
    }
    // Private keys keep their line breaks for the scanner.
    given += pem.toLatin1() + '\n';
    const QStringList names{"given.txt", "console-out.txt", "console-err.txt", "updater.log"};
    ASSERT_TRUE(write(folder.filePath(names[0]), given));
    ASSERT_TRUE(write(folder.filePath(names[1]), run.out));
    ASSERT_TRUE(write(folder.filePath(names[2]), run.err));
    ASSERT_TRUE(write(folder.filePath(names[3]), run.logFile));
    QStringList paths;
    for (const QString &name : names) {
        paths << folder.filePath(name);
    }

    const auto found = scan(paths, folder.path());
    ASSERT_TRUE(found.has_value());
    const std::set<int> &inGiven = found->count(names[0]) ? found->at(names[0]) : std::set<int>{};
    for (std::size_t i = 0; i < scannerKnows.size(); ++i) {
        if (scannerKnows[i]) {
            EXPECT_TRUE(inGiven.count(int(i) + 1)) << "the scanner misses " << test_support::knownCredentials[i].kind;
        }
    }
    EXPECT_FALSE(inGiven.empty());
    for (const QString &name : names.sliced(1)) {
        const std::set<int> lines = found->count(name) ? found->at(name) : std::set<int>{};
        EXPECT_TRUE(lines.empty()) << name.toStdString() << " holds a secret, first on line "
                                   << (lines.empty() ? 0 : *lines.begin());
    }
    if (HasFailure()) {
        ADD_FAILURE() << "console:\n" << run.out.toStdString() << "\nlog:\n" << run.logFile.toStdString();
    }
}

QString textOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Every example of every hiding rule at once: each argument of each example
// among the relaunch arguments and as a setup argument; the one-argument
// examples, joined, as the launch id, the "--waitpid" value and, in a second
// run, the setup path (which then does not exist). No secret of any example
// reaches the console or the log file. The account is given the examples'
// name; the examples of the own home folder, which the sandbox chooses, are
// left to the library's tests.
TEST(UpdaterSecretScanner, HidesEveryRulesExampleInEveryPlaceAValueComesFrom)
{
    QStringList relaunch;
    QStringList setupArguments;
    QStringList single;
    const auto own = [](const test_support::rule_example &example) {
        return example.secret.find("{home") != std::string_view::npos;
    };
    for (const test_support::rule_example &example : test_support::ruleExamples) {
        if (own(example)) {
            continue;
        }
        int count = 0;
        for (const std::string_view argument : example.arguments) {
            if (argument.empty()) {
                break;
            }
            ++count;
            relaunch << textOf(argument);
            setupArguments << QStringLiteral("--setup-arg=") + textOf(argument);
        }
        if (count == 1) {
            single << textOf(example.arguments[0]);
        }
    }
    const QString joined = single.join(u' ');

    updater_test::UpdaterSandbox sandbox(QStringLiteral(UPDATER_PATH), {.child = QStringLiteral(UPDATER_TEST_CHILD)});
    ASSERT_TRUE(sandbox.valid());
    const QString setup = sandbox.place(QStringLiteral(UPDATER_TEST_CHILD), QStringLiteral("setup.exe"));
    ASSERT_FALSE(setup.isEmpty());
    const QStringList account{QStringLiteral("USER=zoe_keller"), QStringLiteral("USERNAME=zoe_keller"),
                              QStringLiteral("LOGNAME=zoe_keller")};
    const updater_test::Result run = sandbox.run(
        {.arguments = QStringList{QStringLiteral("--setup=") + setup, QStringLiteral("--launchid=") + joined,
                                  QStringLiteral("--waitpid=") + joined}
             + setupArguments + QStringList{QStringLiteral("--")} + QStringList{sandbox.app} + relaunch,
         .environment = account});
    ASSERT_TRUE(run.ended);
    ASSERT_TRUE(run.logFile.contains("relaunched corventa successfully")) << run.out.toStdString();
    ASSERT_TRUE(run.out.contains("invalid pid")) << run.out.toStdString();
    ASSERT_TRUE(run.out.contains("overwriting launch id")) << run.out.toStdString();
    const updater_test::Result missing = sandbox.run(
        {.arguments = {QStringLiteral("--setup=") + QFileInfo(setup).path() + u'/' + joined, QStringLiteral("--"),
                       sandbox.app},
         .environment = account});
    ASSERT_TRUE(missing.ended);
    ASSERT_TRUE(missing.out.contains("setup=")) << missing.out.toStdString();

    const QByteArray output = run.out + run.err + run.logFile + missing.out + missing.err + missing.logFile;
    for (const test_support::rule_example &example : test_support::ruleExamples) {
        if (own(example)) {
            continue;
        }
        EXPECT_FALSE(output.contains(QByteArray(example.secret.data(), qsizetype(example.secret.size()))))
            << example.rule << " lets " << example.secret << " through";
    }
    if (HasFailure()) {
        ADD_FAILURE() << "console:\n" << output.toStdString();
    }
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
