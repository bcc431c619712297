// The real updater with a credential of every known shape among its relaunch
// arguments, its setup arguments, its setup path and its launch id, and an
// outside secret scanner (secretlint with its recommended rules, installed by
// scripts/install-deps) on what the updater wrote: the scanner finds the
// credentials in a file that holds them, and nothing in the console output or
// the log file.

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

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
