// Running from a copy: which runs move to a copy, what the copy is started
// with, the key that seals copy folders, and the clean-up of old copies. The
// start of a real copy uses updater_test_child in the updater's place, which
// records how it was started.

#include "relocation.h"

#include "child_record.h"
#include "test_support/files.h"
#include "test_support/scoped_data_home.h"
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

// The key of the tests' copies; a real one lies in the data folder.
const updater::CopyKey testKey(QByteArrayLiteral("the tests' secret"));

// A copy folder named name in temp holding program with a marker: the marker
// bytes given, else one that names program, sealed for this folder by key.
QString makeCopyFolder(const QString &temp, const QString &name, const QString &program = QStringLiteral("updater.exe"),
                       QByteArray marker = {}, const updater::CopyKey &key = testKey)
{
    const QString folder = temp + u'/' + name;
    EXPECT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(test_support::writeFile(folder + u'/' + program, "program"));
    if (marker.isEmpty()) {
        marker = updater::copyMarker(program, QStringLiteral("run-1"), key.seal(name));
    }
    EXPECT_TRUE(test_support::writeFile(folder + u'/' + updater::copyMarkerName(), marker));
    return folder;
}

updater::Request requestOf(const QStringList &arguments)
{
    return updater::parseRequest(QStringList{QStringLiteral("updater")} + arguments);
}

// One reading of a run's start says whether it runs from a copy, the origin it
// was told, and whether it moves.
TEST(RelocationPlacement, EveryRunWithASetupMovesUnlessItRunsFromACopy)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString temp = dir.path();
    const QString prefix = updater::copyFolderPrefix();
    const QString copy = makeCopyFolder(temp, prefix + QStringLiteral("ours"));
    // A marker without a seal (the tests' harness writes such) still makes a copy.
    const QString unsealed = makeCopyFolder(temp, prefix + QStringLiteral("unsealed"), QStringLiteral("updater.exe"),
                                            updater::copyMarker(QStringLiteral("updater.exe"), QStringLiteral("run")));
    const QString foreign = makeCopyFolder(temp, prefix + QStringLiteral("foreign"), QStringLiteral("updater.exe"),
                                           "another program\nprogram=updater.exe\n");
    const QString otherProgram = makeCopyFolder(temp, prefix + QStringLiteral("other"), QStringLiteral("x.exe"));
    const QString deeper = makeCopyFolder(temp + QStringLiteral("/below"), prefix + QStringLiteral("deep"));
    const QString setup = QStringLiteral("--setup=/home/ana/Downloads/setup.exe");
    const QString origin = QStringLiteral("--origin-folder=") + native(dir.path() + QStringLiteral("/install"));

    struct Row {
        const char *name;
        QString updater;
        QStringList arguments;
        bool moves;
        bool inCopy;
        bool hasOrigin;
    };
    const std::vector<Row> rows = {
        // Update-only, sibling and unrelated layouts alike.
        {"InstallationFolder", QStringLiteral("/opt/corventa/updater.exe"), {setup}, true, false, false},
        {"SiblingFolder", QStringLiteral("/opt/corventa/updater/updater.exe"), {setup}, true, false, false},
        {"RelativeSetup", QStringLiteral("/opt/corventa/updater.exe"), {QStringLiteral("--setup=setup.exe")}, true,
         false, false},
        {"OurCopy", copy + QStringLiteral("/updater.exe"), {setup, origin}, false, true, true},
        {"OurCopyLetterCase", native(copy + QStringLiteral("/UPDATER.EXE")), {setup, origin}, false, true, true},
        {"UnsealedCopy", unsealed + QStringLiteral("/updater.exe"), {setup}, false, true, false},
        {"CopyToldARelativeOrigin", copy + QStringLiteral("/updater.exe"),
         {setup, QStringLiteral("--origin-folder=install")}, false, true, false},
        {"CopyAnsweringHelp", copy + QStringLiteral("/updater.exe"), {QStringLiteral("--help")}, false, true, false},
        {"OriginOutsideACopy", QStringLiteral("/opt/corventa/updater.exe"), {setup, origin}, true, false, false},
        {"MarkerOfAnotherKind", foreign + QStringLiteral("/updater.exe"), {setup}, true, false, false},
        {"MarkerNamesAnotherProgram", otherProgram + QStringLiteral("/updater.exe"), {setup}, true, false, false},
        {"CopyFolderNotDirectlyInTemp", deeper + QStringLiteral("/updater.exe"), {setup}, true, false, false},
        {"NoSetupToStart", QStringLiteral("/opt/corventa/updater.exe"), {}, false, false, false},
        {"Help", QStringLiteral("/opt/corventa/updater.exe"), {setup, QStringLiteral("--help")}, false, false, false},
        {"Version", QStringLiteral("/opt/corventa/updater.exe"), {setup, QStringLiteral("--version")}, false, false,
         false},
        // It moves; the start says that it cannot.
        {"UnknownOwnPath", QString(), {setup}, true, false, false},
    };
    for (const Row &row : rows) {
        const updater::Placement placement = updater::placementOf(row.updater, requestOf(row.arguments), temp);
        EXPECT_EQ(placement.moves, row.moves) << row.name;
        EXPECT_EQ(placement.inCopy, row.inCopy) << row.name;
        EXPECT_EQ(placement.origin.has_value(), row.hasOrigin) << row.name;
        if (row.hasOrigin && placement.origin) {
            EXPECT_EQ(*placement.origin, native(dir.path() + QStringLiteral("/install"))) << row.name;
        }
    }
}

TEST(RelocationMarker, NamesAPlainProgramFileOnly)
{
    const auto programOf = [](const QByteArray &marker) {
        const std::optional<updater::CopyMarker> read = updater::readMarker(marker);
        return read ? std::optional<QString>(read->program) : std::nullopt;
    };
    EXPECT_EQ(programOf(updater::copyMarker(QStringLiteral("updater.exe"), QStringLiteral("id"))),
              std::optional<QString>(QStringLiteral("updater.exe")));
    for (const QString &program : {QStringLiteral("../updater.exe"), QStringLiteral("a\\b.exe"), QString(),
                                   QStringLiteral(".."), QStringLiteral("C:x.exe")}) {
        EXPECT_EQ(programOf(updater::copyMarker(program, QStringLiteral("id"))), std::nullopt)
            << program.toStdString();
    }
    EXPECT_EQ(programOf("corventa updater\nprogram=updater.exe\n"), std::nullopt);
    // The launch id comes from the command line: a line break in it names no
    // other program and forges no seal.
    const std::optional<updater::CopyMarker> read = updater::readMarker(updater::copyMarker(
        QStringLiteral("updater.exe"), QStringLiteral("id\nprogram=evil.exe\nseal=forged"), QByteArrayLiteral("abc")));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->program, QStringLiteral("updater.exe"));
    EXPECT_EQ(read->seal, QByteArrayLiteral("abc"));
}

// Each folder name has a seal of its own, whatever its letter case, and only
// the secret makes it.
TEST(RelocationKey, SealsOneFolderNameEach)
{
    const updater::CopyKey other(QByteArrayLiteral("another secret"));
    const QString name = updater::copyFolderPrefix() + QStringLiteral("Ab12Cd");
    EXPECT_EQ(testKey.seal(name).size(), 64);
    EXPECT_EQ(testKey.seal(name), testKey.seal(name.toUpper()));
    EXPECT_NE(testKey.seal(name), testKey.seal(name + u'x'));
    EXPECT_NE(testKey.seal(name), other.seal(name));
}

// The key lies in the product's data folder, private to the user: made once,
// then read by every later run; a key file that holds no key is made anew.
TEST(RelocationKey, MadeOnceInTheDataFolder)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const test_support::ScopedDataHome home(dir.path());
    const QString name = updater::copyFolderPrefix() + QStringLiteral("x");
    const QString file = dir.path() + QStringLiteral("/corventa/updater-copy.key");

    const platform::result<updater::CopyKey> first = updater::loadCopyKey();
    ASSERT_TRUE(first.has_value()) << platform::system_error_text(first.error());
    const QByteArray stored = test_support::readFile(file);
    EXPECT_EQ(stored.size(), 64);
    const platform::result<updater::CopyKey> second = updater::loadCopyKey();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->seal(name), first->seal(name));
    EXPECT_EQ(test_support::readFile(file), stored);
#if !defined(_WIN32)
    EXPECT_EQ(QFileInfo(file).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif

    ASSERT_TRUE(test_support::writeFile(file, "not a key"));
    const platform::result<updater::CopyKey> remade = updater::loadCopyKey();
    ASSERT_TRUE(remade.has_value());
    EXPECT_NE(remade->seal(name), first->seal(name));
    EXPECT_EQ(test_support::readFile(file).size(), 64);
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

// The copy is writable whatever the source: a read-only one could never be
// removed again (Windows).
TEST(Relocation, StartsAWritableCopyFromANewFolderWithItsSealedMarker)
{
    const QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString source = temp.path() + QStringLiteral("/install/") + QFileInfo(UPDATER_TEST_CHILD).fileName();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(source).path()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(UPDATER_TEST_CHILD), source));
    ASSERT_TRUE(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                                                  | QFileDevice::ExeUser));
    const QStringList arguments{QStringLiteral("--launchid=run-7"), QStringLiteral("--setup=/s p/setup"),
                                QStringLiteral("--"), QStringLiteral("/app"), QStringLiteral("with space"),
                                QStringLiteral("Grüße")};

    const updater::Relocation relocation =
        updater::relocate(source, arguments, QStringLiteral("run-7"), temp.path(), testKey);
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
    EXPECT_TRUE(QFileInfo(folder + u'/' + name).permissions().testFlag(QFileDevice::WriteOwner));
    EXPECT_EQ(test_support::readFile(folder + u'/' + updater::copyMarkerName()),
              updater::copyMarker(name, QStringLiteral("run-7"), testKey.seal(folders.front())));
    EXPECT_TRUE(updater::placementOf(folder + u'/' + name, requestOf({}), temp.path()).inCopy);
    ASSERT_TRUE(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

TEST(Relocation, FailedCopyLeavesNothing)
{
    const QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const updater::Relocation relocation = updater::relocate(temp.path() + QStringLiteral("/missing-updater"), {},
                                                             QStringLiteral("run-7"), temp.path(), testKey);
    EXPECT_FALSE(relocation.started);
    EXPECT_FALSE(relocation.failure.isEmpty());
    EXPECT_TRUE(copyFolders(temp.path()).isEmpty());
}

// Only what a copy of this user's updater made is removed, and nothing is
// followed: a folder whose marker carries no seal of its own (copied from a
// real copy, or from an updater of another key) stays, whatever it holds; a
// link named like a copy folder stays, and so does what it leads to.
TEST(Relocation, RemovesOnlyWhatCopiesMade)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString temp = dir.path() + QStringLiteral("/temp");
    ASSERT_TRUE(QDir().mkpath(temp));
    const QString prefix = updater::copyFolderPrefix();
    const QString old = makeCopyFolder(temp, prefix + QStringLiteral("old"));
    ASSERT_TRUE(test_support::writeFile(old + QStringLiteral("/setup-20260101-0000-abc.log"), "setup log"));
    const QString oldUpper = makeCopyFolder(temp, prefix + QStringLiteral("OLDER"));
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
    // A user's file under the program's name, beside the marker of a real copy.
    const QString planted = makeCopyFolder(temp, prefix + QStringLiteral("planted"), QStringLiteral("updater.exe"),
                                           test_support::readFile(old + u'/' + updater::copyMarkerName()));
    const QString unsealed = makeCopyFolder(temp, prefix + QStringLiteral("unsealed"), QStringLiteral("updater.exe"),
                                            updater::copyMarker(QStringLiteral("updater.exe"), QStringLiteral("r")));
    const QString otherKey = makeCopyFolder(temp, prefix + QStringLiteral("otherkey"), QStringLiteral("updater.exe"),
                                            {}, updater::CopyKey(QByteArrayLiteral("another user's secret")));
    // What a link named like a copy leads to looks like a copy in every way.
    const QString target = makeCopyFolder(dir.path(), prefix + QStringLiteral("link"));
    const QString link = temp + u'/' + prefix + QStringLiteral("link");
    // Wine may make none here; the Windows tests cover a link there.
    const bool linked = updater_test::linkFolder(link, target);
#if !defined(_WIN32)
    ASSERT_TRUE(linked);
#endif
    const QString unrelated = makeCopyFolder(temp, QStringLiteral("other-updater-x"));

    updater::removeOldCopies(temp, own, testKey);

    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_FALSE(QFileInfo::exists(oldUpper));
    for (const QString &kept : {own, foreignMarker, extraFile, subfolder, planted, unsealed, otherKey, unrelated}) {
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
