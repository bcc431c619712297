// Running from a copy: which runs move to a copy, what the copy is started
// with, and the clean-up of old copies. The start of a real copy uses
// updater_test_child in the updater's place, which records how it was started.

#include "relocation.h"

#include "child_record.h"
#include "test_support/files.h"
#include "updater_run.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <string>
#include <string_view>
#include <vector>

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// A copy folder named name in temp holding program with a marker (marker
// bytes, ours naming program when empty).
QString makeCopyFolder(const QString &temp, const QString &name, const QString &program = QStringLiteral("updater.exe"),
                       QByteArray marker = {})
{
    const QString folder = temp + u'/' + name;
    EXPECT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(test_support::writeFile(folder + u'/' + program, "program"));
    if (marker.isEmpty()) {
        marker = updater::copyMarker(program, QStringLiteral("run-1"));
    }
    EXPECT_TRUE(test_support::writeFile(folder + u'/' + updater::copyMarkerName(), marker));
    return folder;
}

TEST(RelocationDecision, EveryRunWithASetupMovesUnlessItRunsFromACopy)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString temp = dir.path();
    const QString prefix = updater::copyFolderPrefix();
    const QString copy = makeCopyFolder(temp, prefix + QStringLiteral("ours"));
    const QString foreign = makeCopyFolder(temp, prefix + QStringLiteral("foreign"), QStringLiteral("updater.exe"),
                                           "another program\nprogram=updater.exe\n");
    const QString otherProgram = makeCopyFolder(temp, prefix + QStringLiteral("other"), QStringLiteral("x.exe"));
    const QString deeper = makeCopyFolder(temp + QStringLiteral("/below"), prefix + QStringLiteral("deep"));
    const QString setup = QStringLiteral("/home/ana/Downloads/setup.exe");

    struct Row {
        const char *name;
        QString updater;
        QString setup;
        bool relocates;
    };
    const std::vector<Row> rows = {
        // Update-only, sibling and unrelated layouts alike.
        {"InstallationFolder", QStringLiteral("/opt/corventa/updater.exe"), setup, true},
        {"SiblingFolder", QStringLiteral("/opt/corventa/updater/updater.exe"), setup, true},
        {"RelativeSetup", QStringLiteral("/opt/corventa/updater.exe"), QStringLiteral("setup.exe"), true},
        {"OurCopy", copy + QStringLiteral("/updater.exe"), setup, false},
        {"OurCopyLetterCase", native(copy + QStringLiteral("/UPDATER.EXE")), setup, false},
        {"MarkerOfAnotherKind", foreign + QStringLiteral("/updater.exe"), setup, true},
        {"MarkerNamesAnotherProgram", otherProgram + QStringLiteral("/updater.exe"), setup, true},
        {"CopyFolderNotDirectlyInTemp", deeper + QStringLiteral("/updater.exe"), setup, true},
        {"NoSetupToStart", QStringLiteral("/opt/corventa/updater.exe"), QString(), false},
        {"UnknownOwnPath", QString(), setup, false},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(updater::shouldRelocate(row.updater, row.setup, temp), row.relocates) << row.name;
    }
}

TEST(RelocationMarker, NamesAPlainProgramFileOnly)
{
    EXPECT_EQ(updater::markedProgram(updater::copyMarker(QStringLiteral("updater.exe"), QStringLiteral("id"))),
              std::optional<QString>(QStringLiteral("updater.exe")));
    for (const QString &program : {QStringLiteral("../updater.exe"), QStringLiteral("a\\b.exe"), QString(),
                                   QStringLiteral(".."), QStringLiteral("C:x.exe")}) {
        EXPECT_EQ(updater::markedProgram(updater::copyMarker(program, QStringLiteral("id"))), std::nullopt)
            << program.toStdString();
    }
    EXPECT_EQ(updater::markedProgram("corventa updater\nprogram=updater.exe\n"), std::nullopt);
}

// The copy reads the paths from its own folder: every relative one is made
// absolute against the folder of the updater that was started, as the run
// there would read it.
TEST(RelocationArguments, LeadWithTheRunAndMakePathsAbsolute)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString origin = dir.path() + QStringLiteral("/app dir");
    ASSERT_TRUE(QDir().mkpath(origin));
    ASSERT_TRUE(test_support::writeFile(origin + QStringLiteral("/corventa.exe")));
    ASSERT_TRUE(test_support::writeFile(origin + QStringLiteral("/noext.exe")));
    const QString in = native(origin) + QDir::separator();

    struct Row {
        const char *name;
        QStringList arguments;
        QStringList copied;
    };
    // Absolute: Windows takes a path rooted without a drive as relative to one.
#if defined(_WIN32)
    const QString drive = QStringLiteral("C:");
#else
    const QString drive;
#endif
    const std::vector<Row> rows = {
        {"AbsolutePathsStay",
         {"--setup=" + drive + "/s p/setup", "--launchid=", "--", drive + "/app", "--launchid=app's own", QString()},
         {"--setup=" + drive + "/s p/setup", "--launchid=", "--", drive + "/app", "--launchid=app's own", QString()}},
        {"RelativeSetupAndApplication",
         {"--setup=dl/setup.exe", "--sha256=ab", "--", "../bin/corventa.exe", "x"},
         {"--setup=" + in + native(QStringLiteral("dl/setup.exe")), "--sha256=ab", "--",
          native(QDir::cleanPath(origin + QStringLiteral("/../bin/corventa.exe"))), "x"}},
        // The setup's separator may be any character; only the first counts.
        {"BareSetupAnySeparator", {"--setup:setup.exe", "--setup=second"}, {"--setup=" + in + "setup.exe", "--setup=second"}},
        // A bare application name counts only when the folder holds it; else
        // the system looks for it, as before.
        {"BareApplicationInTheFolder", {"--setup=" + drive + "/s", "--", "corventa.exe"}, {"--setup=" + drive + "/s", "--", in + "corventa.exe"}},
        {"BareApplicationWithoutExtension", {"--setup=" + drive + "/s", "--", "noext"}, {"--setup=" + drive + "/s", "--", in + "noext"}},
        {"BareApplicationElsewhere", {"--setup=" + drive + "/s", "--", "notepad.exe"}, {"--setup=" + drive + "/s", "--", "notepad.exe"}},
        {"UpdateOnly", {"--setup=" + drive + "/s"}, {"--setup=" + drive + "/s"}},
        // Windows: rooted without a drive, on the drive of the updater's folder.
        {"RootedWithoutDrive", {"--setup=/dl/setup.exe", "--", "/opt/app.exe"},
         {"--setup=" + native(QStringLiteral("C:/dl/setup.exe")), "--", native(QStringLiteral("C:/opt/app.exe"))}},
        {"NothingAfterTheSeparator", {"--setup=" + drive + "/s", "--"}, {"--setup=" + drive + "/s", "--"}},
        {"SetupArgumentIsNoSetup", {"--setup-arg=x", "--setup=" + drive + "/s"}, {"--setup-arg=x", "--setup=" + drive + "/s"}},
    };
    const QStringList lead{QStringLiteral("--launchid=run-7"), "--origin-folder=" + native(origin)};
    for (const Row &row : rows) {
        const bool onDrive = std::string_view(row.name) == "RootedWithoutDrive";
        const QString from = onDrive ? QStringLiteral("C:/Program Files/corventa") : origin;
        const QStringList expectedLead{QStringLiteral("--launchid=run-7"), "--origin-folder=" + native(from)};
        EXPECT_EQ(updater::copyArguments(updater::parseRequest(QStringList{QStringLiteral("updater")} + row.arguments),
                                         QStringLiteral("run-7"), from),
                  (onDrive ? expectedLead : lead) + row.copied)
            << row.name;
    }
}

QStringList copyFolders(const QString &temp)
{
    return QDir(temp).entryList({updater::copyFolderPrefix() + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot);
}

TEST(Relocation, StartsACopyFromANewFolderWithItsMarker)
{
    const QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QStringList arguments{QStringLiteral("--launchid=run-7"), QStringLiteral("--setup=/s p/setup"),
                                QStringLiteral("--"), QStringLiteral("/app"), QStringLiteral("with space"),
                                QStringLiteral("Grüße")};

    const updater::Relocation relocation =
        updater::relocate(QStringLiteral(UPDATER_TEST_CHILD), arguments, QStringLiteral("run-7"), temp.path());
    EXPECT_TRUE(relocation.started) << relocation.failure.toStdString();
    EXPECT_TRUE(relocation.failure.isEmpty());

    const QStringList folders = copyFolders(temp.path());
    ASSERT_EQ(folders.size(), 1);
    const QString name = QFileInfo(UPDATER_TEST_CHILD).fileName();
    const QString folder = temp.path() + u'/' + folders.front();
    const std::optional<ChildRecord> record = waitForRecord(folder + u'/' + name);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->arguments, arguments);
    EXPECT_EQ(test_support::readFile(folder + u'/' + name), test_support::readFile(QStringLiteral(UPDATER_TEST_CHILD)));
    EXPECT_EQ(test_support::readFile(folder + u'/' + updater::copyMarkerName()),
              updater::copyMarker(name, QStringLiteral("run-7")));
    EXPECT_TRUE(updater::runsFromCopy(folder + u'/' + name, temp.path()));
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

// Only what a copy made is removed, and nothing is followed: a link named
// like a copy folder stays, and so does what it leads to.
TEST(Relocation, RemovesOnlyWhatCopiesMade)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString temp = dir.path() + QStringLiteral("/temp");
    ASSERT_TRUE(QDir().mkpath(temp));
    const QString prefix = updater::copyFolderPrefix();
    const QString old = makeCopyFolder(temp, prefix + QStringLiteral("old"));
    ASSERT_TRUE(test_support::writeFile(old + QStringLiteral("/setup-20260101-0000-abc.log"), "setup log"));
    const QString own = makeCopyFolder(temp, prefix + QStringLiteral("own"));
    const QString foreignMarker =
        makeCopyFolder(temp, prefix + QStringLiteral("foreign"), QStringLiteral("updater.exe"), "not ours\n\n\n");
    const QString extraFile = makeCopyFolder(temp, prefix + QStringLiteral("extra"));
    ASSERT_TRUE(test_support::writeFile(extraFile + QStringLiteral("/notes.txt"), "the user's"));
    const QString subfolder = makeCopyFolder(temp, prefix + QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(subfolder + QStringLiteral("/inner")));
    const QString noMarker = temp + u'/' + prefix + QStringLiteral("nomarker");
    ASSERT_TRUE(QDir().mkpath(noMarker));
    ASSERT_TRUE(test_support::writeFile(noMarker + QStringLiteral("/updater.exe"), "program"));
    // What a link named like a copy leads to looks like a copy in every way.
    const QString target = makeCopyFolder(dir.path(), QStringLiteral("target"));
    const QString link = temp + u'/' + prefix + QStringLiteral("link");
    // Wine may make none here; the Windows tests cover a link there.
    const bool linked = updater_test::linkFolder(link, target);
#if !defined(_WIN32)
    ASSERT_TRUE(linked);
#endif
    const QString unrelated = makeCopyFolder(temp, QStringLiteral("other-updater-x"));

    updater::removeOldCopies(temp, own);

    EXPECT_FALSE(QFileInfo::exists(old));
    for (const QString &kept : {own, foreignMarker, extraFile, subfolder, unrelated}) {
        EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("/updater.exe"))) << kept.toStdString();
        EXPECT_TRUE(QFileInfo::exists(kept + u'/' + updater::copyMarkerName())) << kept.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(noMarker + QStringLiteral("/updater.exe")));
    EXPECT_TRUE(QFileInfo::exists(extraFile + QStringLiteral("/notes.txt")));
    EXPECT_EQ(QFileInfo::exists(link + QStringLiteral("/updater.exe")), linked);
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/updater.exe")));
    EXPECT_TRUE(QFileInfo::exists(target + u'/' + updater::copyMarkerName()));
}

} // namespace
