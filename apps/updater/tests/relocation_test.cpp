// Running from a copy: when the updater moves out of the installation it
// updates, what the copy is started with, and the clean-up of old copies. The
// start of a real copy uses updater_test_child in the updater's place, which
// records how it was started.

#include "relocation.h"

#include "child_record.h"
#include "test_support/files.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <string>

namespace {

struct DecisionCase {
    std::string name;
    QString updater;
    QString setup;
    QString application;
    bool relocates;
};

void PrintTo(const DecisionCase &c, std::ostream *out)
{
    *out << c.name;
}

class RelocationDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(RelocationDecision, Decides)
{
    const DecisionCase &c = GetParam();
    EXPECT_EQ(updater::shouldRelocate(c.updater, c.setup, c.application, QStringLiteral("/tmp")), c.relocates);
}

const QString setup = QStringLiteral("/home/ana/Downloads/setup.exe");

INSTANTIATE_TEST_SUITE_P(
    Cases, RelocationDecision,
    ::testing::Values(
        DecisionCase{"InApplicationFolder", "/opt/corventa/updater.exe", setup, "/opt/corventa/corventa.exe", true},
        DecisionCase{"BelowApplicationFolder", "/opt/corventa/tools/updater.exe", setup, "/opt/corventa/corventa.exe",
                     true},
        DecisionCase{"LetterCaseIgnored", "/OPT/Corventa/updater.exe", setup, "/opt/corventa/corventa.exe", true},
        DecisionCase{"UncleanPaths", "/opt//corventa/./updater.exe", setup, "/opt/x/../corventa/corventa.exe", true},
        DecisionCase{"ApplicationAtRoot", "/updater.exe", setup, "/corventa.exe", true},
        DecisionCase{"ElsewhereKeepsPlace", "/srv/tools/updater.exe", setup, "/opt/corventa/corventa.exe", false},
        // A folder whose name only begins like the application's is no part of it.
        DecisionCase{"SiblingWithCommonPrefix", "/opt/corventa2/updater.exe", setup, "/opt/corventa/corventa.exe",
                     false},
        DecisionCase{"AboveApplicationFolder", "/opt/updater.exe", setup, "/opt/corventa/corventa.exe", false},
        DecisionCase{"AlreadyACopy", "/tmp/corventa-updater-AbC123/updater.exe", setup, "/tmp/corventa.exe", false},
        DecisionCase{"CopyFolderNotInTemp", "/opt/corventa-updater-x/updater.exe", setup,
                     "/opt/corventa-updater-x/corventa.exe", true},
        DecisionCase{"NoApplication", "/opt/corventa/updater.exe", setup, "", false},
        DecisionCase{"RelativeApplication", "/opt/corventa/updater.exe", setup, "corventa.exe", false},
        DecisionCase{"RelativeSetup", "/opt/corventa/updater.exe", "setup.exe", "/opt/corventa/corventa.exe", false},
        DecisionCase{"NoSetup", "/opt/corventa/updater.exe", "", "/opt/corventa/corventa.exe", false},
        DecisionCase{"UnknownOwnPath", "", setup, "/opt/corventa/corventa.exe", false}),
    [](const ::testing::TestParamInfo<DecisionCase> &param) { return param.param.name; });

TEST(Relocation, CopyArgumentsLeadWithTheLaunchId)
{
    const QStringList arguments{QStringLiteral("--launchid="), QStringLiteral("--setup=/s"), QStringLiteral("--"),
                                QStringLiteral("/app"), QStringLiteral("--launchid=app's own"), QString()};
    EXPECT_EQ(updater::copyArguments(arguments, QStringLiteral("run-7")),
              QStringList{QStringLiteral("--launchid=run-7")} + arguments);
}

QStringList copyFolders(const QString &temp)
{
    return QDir(temp).entryList({updater::copyFolderPrefix() + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot);
}

TEST(Relocation, StartsACopyFromANewFolder)
{
    const QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QStringList arguments{QStringLiteral("--setup=/s p/setup"), QStringLiteral("--"), QStringLiteral("/app"),
                                QStringLiteral("with space"), QStringLiteral("Grüße")};

    const updater::Relocation relocation =
        updater::relocate(QStringLiteral(UPDATER_TEST_CHILD), arguments, QStringLiteral("run-7"), temp.path());
    EXPECT_TRUE(relocation.started) << relocation.failure.toStdString();
    EXPECT_TRUE(relocation.failure.isEmpty());

    const QStringList folders = copyFolders(temp.path());
    ASSERT_EQ(folders.size(), 1);
    const QString copy = temp.path() + u'/' + folders.front() + u'/' + QFileInfo(UPDATER_TEST_CHILD).fileName();
    const std::optional<ChildRecord> record = waitForRecord(copy);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->arguments, QStringList{QStringLiteral("--launchid=run-7")} + arguments);
    EXPECT_EQ(test_support::readFile(copy), test_support::readFile(QStringLiteral(UPDATER_TEST_CHILD)));
}

TEST(Relocation, FailedCopyLeavesNothing)
{
    const QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const updater::Relocation relocation = updater::relocate(temp.path() + QStringLiteral("/missing-updater"), {},
                                                             QStringLiteral("run-7"), temp.path());
    EXPECT_FALSE(relocation.started);
    EXPECT_FALSE(relocation.failure.isEmpty());
    EXPECT_TRUE(copyFolders(temp.path()).isEmpty());
}

TEST(Relocation, RemovesOnlyOldCopiesOfOthers)
{
    const QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString prefix = temp.path() + u'/' + updater::copyFolderPrefix();
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (const QString &name : {QStringLiteral("old"), QStringLiteral("own"), QStringLiteral("young")}) {
        ASSERT_TRUE(QDir().mkpath(prefix + name));
        ASSERT_TRUE(test_support::writeFile(prefix + name + QStringLiteral("/updater.exe"), "x"));
    }
    const QString unrelated = temp.path() + QStringLiteral("/other-old");
    ASSERT_TRUE(QDir().mkpath(unrelated));
    for (const QString &folder : {prefix + QStringLiteral("old"), prefix + QStringLiteral("own"), unrelated}) {
        ASSERT_TRUE(test_support::setModified(folder, old));
    }

    updater::removeOldCopies(temp.path(), prefix + QStringLiteral("own"), std::chrono::minutes(1));

    EXPECT_FALSE(QFileInfo::exists(prefix + QStringLiteral("old")));
    EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral("own/updater.exe")));
    EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral("young/updater.exe")));
    EXPECT_TRUE(QFileInfo::exists(unrelated));
}

} // namespace
