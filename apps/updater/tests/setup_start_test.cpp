// How the real updater starts the setup, with and without --sha256: a setup
// that reads its standard input gets its end at once instead of waiting for
// ever with the update lock held, and a setup given by its name alone is the
// one in the updater's own folder, never one that PATH finds.

#include "child_record.h"
#include "updater_run.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace updater_test;
using Messages = std::vector<std::string>;

const QString updaterPath = QStringLiteral(UPDATER_PATH);
const QString childPath = QStringLiteral(UPDATER_TEST_CHILD);

QString childDigest()
{
    return QString::fromLatin1(QCryptographicHash::hash(readFile(childPath), QCryptographicHash::Sha256).toHex());
}

// The parameter: whether the setup is started with its digest checked, which
// takes another way to the start.
class SetupStart : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_TRUE(sandbox.valid()); }

    QStringList digestOption() const
    {
        return GetParam() ? QStringList{QStringLiteral("--sha256=") + childDigest()} : QStringList();
    }

    // The messages of a run whose setup starts and succeeds.
    Messages successfulRun(const char *relaunch) const
    {
        Messages messages{starting, status};
        if (GetParam()) {
            messages.emplace_back(digestVerified);
        }
        messages.insert(messages.end(), {launching, setupOk});
        // The test program's setup leaves the application as it was.
        if (relaunch == std::string_view(relaunched)) {
            messages.emplace_back(changedNothing);
        }
        messages.insert(messages.end(), {status, updateOk, relaunch, exited});
        return messages;
    }

    UpdaterSandbox sandbox{updaterPath, {.child = childPath}};
};

TEST_P(SetupStart, SetupThatReadsItsInputGetsItsEndAtOnce)
{
    const Result result = sandbox.run({
        .arguments = digestOption() + QStringList{"--setup=" + sandbox.setup, "--", sandbox.app, "x"},
        .environment = {QStringLiteral("UPDATER_TEST_CHILD_setup=read")},
        .timeout = std::chrono::seconds(60),
    });
    ASSERT_TRUE(result.ended) << "the setup waits for its input";
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(messagesOf(result.entries()), successfulRun(relaunched));
    EXPECT_TRUE(readRecord(sandbox.setup).has_value());
    EXPECT_TRUE(waitForRecord(sandbox.app).has_value());
}

// The updater in a folder of its own (its working directory) with the setup,
// and a program of the same name in a folder at the front of PATH.
class SetupStartBareName : public SetupStart {
protected:
    void SetUp() override
    {
        SetupStart::SetUp();
#if defined(_WIN32)
        // Every Windows run with a setup goes on from a private copy: the
        // sandbox's placed copy is the updater, and its folder the updater's own.
        ownFolder = sandbox.updaterFolder;
        ASSERT_TRUE(QDir().mkpath(ownFolder));
#else
        ownFolder = sandbox.bin;
        updater = test_support::programPath(ownFolder, QStringLiteral("updater"));
        ASSERT_TRUE(QFile::copy(updaterPath, updater));
#endif
        const QString onPath = sandbox.dir + QStringLiteral("/on-path");
        ASSERT_TRUE(QDir().mkpath(onPath));
        decoy = test_support::programPath(onPath, QStringLiteral("corv-setup"));
#if defined(_WIN32)
        // It writes its record beside its own file.
        ASSERT_TRUE(QFile::copy(childPath, decoy));
        decoyRan = decoy + QStringLiteral(".record");
#else
        // updater_test_child writes its record beside the path it was started
        // as, which PATH could make a bare name: a script of its own instead.
        decoyRan = sandbox.dir + QStringLiteral("/decoy-ran");
        ASSERT_TRUE(writeFile(decoy, "#!/bin/sh\ntouch '" + decoyRan.toUtf8() + "'\n"));
        ASSERT_TRUE(QFile::setPermissions(decoy, QFile::permissions(decoy) | QFileDevice::ExeOwner));
#endif
        name = QFileInfo(decoy).fileName();
        pathVariable = QDir::toNativeSeparators(onPath) + QDir::listSeparator()
                       + QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));
    }

    Result run()
    {
        Launch launch{.arguments = digestOption() + QStringList{"--setup=" + name, "--"},
                      .environment = {QStringLiteral("PATH=") + pathVariable}};
        launch.program = updater;
        return sandbox.run(launch);
    }

    // The setup that the bare name means: beside the updater.
    QString placeOwnSetup() const
    {
        const QString path = test_support::programPath(ownFolder, QFileInfo(name).completeBaseName());
        return QFile::copy(childPath, path) ? path : QString();
    }

    QString ownFolder;
    // Empty: the sandbox's own (Windows).
    QString updater;
    QString decoy;
    QString decoyRan;
    QString name;
    QString pathVariable;
};

TEST_P(SetupStartBareName, IsTheOneInTheUpdatersFolder)
{
    const QString own = placeOwnSetup();
    ASSERT_FALSE(own.isEmpty());
    const Result result = run();
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(messagesOf(result.entries()), successfulRun(noRelaunch));
    EXPECT_TRUE(readRecord(own).has_value());
    EXPECT_FALSE(QFileInfo::exists(decoyRan)) << "the program on PATH ran";
    // The log names the path that ran.
    const QString setupField = fieldsOf(result.entries(), launching).section(QStringLiteral(" setup="), 1).section(u' ', 0, 0);
    EXPECT_TRUE(QDir::fromNativeSeparators(setupField).endsWith(u'/' + QFileInfo(ownFolder).fileName() + u'/' + name,
                                                                 Qt::CaseInsensitive))
        << setupField.toStdString();
    EXPECT_FALSE(QFileInfo(setupField).isRelative()) << setupField.toStdString();
}

TEST_P(SetupStartBareName, OnlyOnPathIsNotRun)
{
    const Result result = run();
    ASSERT_TRUE(result.ended);
    const Messages expected = GetParam()
                                  ? Messages{starting, status, digestMismatch, status, updateFailed, exited}
                                  : Messages{starting, status, launching, setupFailed, status, updateFailed, exited};
    EXPECT_EQ(messagesOf(result.entries()), expected);
    if (GetParam()) {
        // Not there: nothing to compare.
        EXPECT_TRUE(fieldsOf(result.entries(), digestMismatch).contains(QStringLiteral(" found= reason=")))
            << fieldsOf(result.entries(), digestMismatch).toStdString();
    } else {
        EXPECT_TRUE(fieldsOf(result.entries(), setupFailed).contains(QStringLiteral(" error=FailedToStart ")));
    }
    EXPECT_FALSE(QFileInfo::exists(decoyRan)) << "the program on PATH ran";
}

const auto digestName = [](const testing::TestParamInfo<bool> &info) {
    return std::string(info.param ? "WithDigest" : "Plain");
};

INSTANTIATE_TEST_SUITE_P(Updater, SetupStart, testing::Bool(), digestName);
INSTANTIATE_TEST_SUITE_P(Updater, SetupStartBareName, testing::Bool(), digestName);

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
