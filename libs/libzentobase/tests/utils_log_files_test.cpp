/*
 * Runs the log file helpers of utils against a temporary folder and checks the file names, folders
 * and modes they make, which old files they remove and what they log. Each fixture test points the
 * data location at its own folder and hooks the global logger, so the helpers' reports land in
 * entries, while the loggers a test makes itself stand for a run and carry the file hook. A test
 * therefore compares two results: what lies on disk and what was captured. File names hold the
 * local minute and ages count in UTC days, so tests that depend on either read the clock again
 * afterwards and skip if it moved on.
 */
#include "test_support/capture_hook.h"
#include "test_support/files.h"
#include "test_support/scoped_data_home.h"

#include "flog/call_site.h"
#include "flog/logger.h"
#include "utils/launch_id.h"
#include "utils/log_files.h"
#include "utils/redaction.h"
#include "utils_test_print.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <memory>
#include <vector>

namespace {

using flog::testing::captured_entry;
using flog::testing::capture_hook;
using test_support::setModified;
using test_support::writeFile;

// The hook set-up writes this once per run, so counting it in a file counts the runs that share
// the file.
const QString banner = QStringLiteral("=== Launching of a new instance");

// The C locale keeps the digits plain ASCII whatever the user's settings: 9:07 on 4 March 2026
// reads 20260304-0907. Callers take it before and after the call they test, since the minute may
// turn in between.
QString localMinute()
{
    return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmm"));
}

// Steps back whole calendar days in UTC and then sets the time, so the hour at which the test runs
// has no influence: on 2 March 2026, two days ago at 12:00 is 28 February 12:00 UTC.
QDateTime utcDaysAgo(qint64 days, QTime time)
{
    return QDateTime(QDateTime::currentDateTimeUtc().date().addDays(-days), time, QTimeZone::utc());
}

// Every test gets its own data location, the global logger with a capture hook
// at debug level, and its launch id and environment back at the end.
class UtilsLogFiles : public ::testing::Test {
protected:
    // The members are built by now, so the data location already points into temp. The launch id
    // has to be saved here, before a test overwrites it.
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        m_savedId = utils::launchId;
        flog::global_logger.set_level(flog::level::debug);
        // The hook fills the fixture's own vector; debug level is needed because the removal of an
        // old file is logged at that level.
        flog::global_logger.add_hook(std::make_unique<capture_hook>(entries));
    }

    // The hook goes first: the global logger outlives the fixture, and a hook left in it would
    // write into an entries vector that is gone. The id is assigned directly because
    // overwriteLaunchId would log the change as well.
    void TearDown() override
    {
        flog::global_logger.remove_all_hooks();
        utils::launchId = m_savedId;
    }

    // Changes the environment without saving it. A test may call this repeatedly, as dataHome puts
    // back the value from before the fixture.
    static void setDataHome(const QString &path) { test_support::ScopedDataHome::moveTo(path); }

    // Built from temp and not from the environment, so it no longer names the folder in use once a
    // test has called setDataHome.
    QString logsDirectory() const { return temp.path() + QStringLiteral("/corventa/logs"); }

    // Keeps the order and any repeats, so comparing the result with a list also catches an extra,
    // missing or moved field.
    static std::vector<std::string> keysOf(const captured_entry &e)
    {
        std::vector<std::string> keys;
        for (const flog::field &f : e.fields) {
            keys.push_back(f.key);
        }
        return keys;
    }

    // The pointers lead into entries and go stale as soon as it is cleared or grows, so fetch them
    // after the last call that may log. The order is that of logging, which the removal tests rely
    // on.
    std::vector<const captured_entry *> withMessage(const std::string &message) const
    {
        std::vector<const captured_entry *> found;
        for (const captured_entry &e : entries) {
            if (e.message == message) {
                found.push_back(&e);
            }
        }
        return found;
    }

    QTemporaryDir temp;
    // Has to follow temp, whose path it takes. Being destroyed before temp, it restores the
    // environment while the folder still exists.
    const test_support::ScopedDataHome dataHome{temp.path()};
    // Holds what the global logger received; lines written to a test's own logger do not show up
    // here.
    std::vector<captured_entry> entries;

private:
    std::string m_savedId;
};

TEST_F(UtilsLogFiles, NamesFollowTheApplicationOrTheGivenName)
{
    QCoreApplication::setApplicationName(QStringLiteral("utils-tests"));
    // Lower-case letters and digits pass into a file name unchanged, so the pattern below can
    // spell the id out.
    utils::overwriteLaunchId("k3v0q9zt1m5bx2a7wj4e");

    const QString before = localMinute();
    // The empty name makes the function fall back to the application name set above.
    const QString ownPath = utils::logFilePath({});
    const QString setupPath = utils::logFilePath(QStringLiteral("setup"));
    const QString after = localMinute();

    EXPECT_EQ(utils::dataDirectory(), temp.path() + QStringLiteral("/corventa"));
    for (const auto &[path, prefix] : {std::pair{ownPath, "utils-tests"}, std::pair{setupPath, "setup"}}) {
        const QFileInfo info(path);
        EXPECT_TRUE(info.isAbsolute());
        EXPECT_EQ(info.absolutePath(), logsDirectory());
        // The capture takes out the minute, which may be the one before or the one after the
        // calls; the rest of the name has to match exactly.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^%1-(\\d{8}-\\d{4})-k3v0q9zt1m5bx2a7wj4e\\.log$").arg(prefix))
                .match(info.fileName());
        ASSERT_TRUE(match.hasMatch()) << path.toStdString();
        EXPECT_TRUE(match.captured(1) == before || match.captured(1) == after) << path.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(logsDirectory())) << "only computed, not created";
}

// The first four bytes of the SHA-256 of a text, in hex.
QString digestStart(const std::string &text)
{
    // Four bytes give eight hex digits. A shortened id thus has 32 + 1 + 8 = 41 characters,
    // exactly the length up to which an id is kept whole.
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).left(4).toHex());
}

// A launch id and the form it must take inside a file name. The id is a std::string so that it can
// hold a zero byte, as the case with the explicit length 5 does.
struct unsafe_id {
    std::string id;
    // Counted in code points, not UTF-16 units: U+F0000 takes two units but gives one underscore,
    // and an emoji before 300 letters leaves the emoji and 31 letters, 32 in all.
    QString inName;
};

TEST_F(UtilsLogFiles, LaunchIdGivesASafeFileNameAndIsLoggedWhole)
{
    // Each character that may not stand in a name becomes one underscore, so the four slashes of
    // the first case give four of them while its dots stay. Percent marks, accented letters,
    // combining marks and emoji are kept. The digest is taken over the raw id, not the cleaned
    // one: the two long ids that differ in their last character share their first 32 characters
    // and are told apart by the digest alone.
    const std::vector<unsafe_id> cases{
        {"../../../tmp/x", ".._.._.._tmp_x"},
        {"..\\evil", ".._evil"},
        {"/etc/passwd", "_etc_passwd"},
        {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
        {"tab\tnew\nline\x7f", "tab_new_line_"},
        {std::string("nul\0x", 5), "nul_x"},
        {"%1 %2", "%1 %2"},
        {"J\xc3\xbcrgen", QString::fromUtf8("J\u00fcrgen")},
        // What makes a name display as another: bidirectional controls and
        // marks, separators, invisible and private characters.
        {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
        {"a\u2028b\u2029c\u0085d", "a_b_c_d"},
        {"\u200E\u200F\u061C\uFEFF\u2066x", "_____x"},
        {"no\u00A0break\u3000wide", "no_break_wide"},
        {"private\uE000\U000F0000", "private__"},
        {"emoji \U0001F600 and marks e\u0301", QString::fromUtf8("emoji \U0001F600 and marks e\u0301")},
        // Long ids keep their start and a digest of the whole: a file name
        // has at most 255 bytes.
        {std::string(41, 'x'), QString(41, u'x')},
        {std::string(42, 'x'), QString(32, u'x') + u'-' + digestStart(std::string(42, 'x'))},
        {std::string(300, 'y') + "1", QString(32, u'y') + u'-' + digestStart(std::string(300, 'y') + "1")},
        {std::string(300, 'y') + "2", QString(32, u'y') + u'-' + digestStart(std::string(300, 'y') + "2")},
        {std::string(40, '\x7f') + "\u202E\u202E", QString(32, u'_') + u'-' + digestStart(std::string(40, '\x7f') + "\u202E\u202E")},
        {"\U0001F600" + std::string(300, 'z'), QString::fromUtf8("\U0001F600") + QString(31, u'z') + u'-'
                                                + digestStart("\U0001F600" + std::string(300, 'z'))},
    };
    for (const unsafe_id &c : cases) {
        SCOPED_TRACE(c.id);
        // Without this, the count of exactly one entry below would include those of earlier cases.
        entries.clear();
        utils::overwriteLaunchId(c.id);
        // Cleaning touches the file name alone; the id itself and its log entry keep every byte.
        EXPECT_EQ(utils::launchId, c.id);
        ASSERT_EQ(withMessage("overwriting launch id").size(), 1u);
        EXPECT_EQ(*withMessage("overwriting launch id").front()->value("next"), c.id);

        const QString stamp = utils::logFileStamp();
        EXPECT_TRUE(stamp.endsWith(u'-' + c.inName)) << stamp.toStdString();
        const QString path = utils::logFilePath(QStringLiteral("setup"));
        EXPECT_EQ(QFileInfo(path).absolutePath(), logsDirectory());
        EXPECT_TRUE(QFileInfo(path).fileName().endsWith(u'-' + c.inName + QStringLiteral(".log")));

        // Opening a real file shows that the system takes the name. A new logger per case keeps
        // the runs apart.
        flog::logger run;
        utils::createAndAddFileOutputHook(run, QStringLiteral("setup"));
        EXPECT_TRUE(withMessage("Failed to add FileOutputHook").empty());
    }

    // Every file of the run lies directly in the logs directory, nothing elsewhere.
    QDirIterator it(temp.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        EXPECT_EQ(info.absolutePath(), logsDirectory()) << info.absoluteFilePath().toStdString();
        ++files;
    }
    // The expected names all differ, so each case adds a file of its own. One that landed outside
    // temp would escape the loop above but leave this count short.
    EXPECT_GE(files, static_cast<int>(cases.size()));
}

TEST_F(UtilsLogFiles, TwoRunsInOneMinuteWithOneIdAppendToOneFile)
{
    utils::overwriteLaunchId("sameidsameidsameid00");
    // Taken before the runs and compared again after them: equal names mean that both runs fell
    // into the same minute.
    const QString path = utils::logFilePath(QStringLiteral("setup"));
    {
        // The inner block ends this logger before the second run opens the same file.
        flog::logger first;
        utils::createAndAddFileOutputHook(first, QStringLiteral("setup"));
        FLOG_INFO(first) << "first run";
    }
    {
        flog::logger second;
        utils::createAndAddFileOutputHook(second, QStringLiteral("setup"));
        FLOG_INFO(second) << "second run";
    }
    // With a new minute the second run may have gone to another file, and the checks below would
    // fail for no fault of the code.
    if (utils::logFilePath(QStringLiteral("setup")) != path) {
        GTEST_SKIP() << "the minute changed during the test";
    }

    EXPECT_EQ(QDir(logsDirectory()).entryList(QDir::Files).size(), 1);
    const QString text = QString::fromUtf8(test_support::readFile(path));
    EXPECT_EQ(text.count(banner), 2);
    const qsizetype firstRun = text.indexOf(QStringLiteral("first run"));
    // Searching from one past the first banner finds the second. If there is none at all, both
    // searches give -1 and the order check fails.
    const qsizetype secondBanner = text.indexOf(banner, text.indexOf(banner) + 1);
    const qsizetype secondRun = text.indexOf(QStringLiteral("second run"));
    // The first run's line standing before the second banner proves that the second run appended
    // instead of emptying the file.
    EXPECT_TRUE(firstRun >= 0 && firstRun < secondBanner && secondBanner < secondRun) << text.toStdString();
    EXPECT_TRUE(withMessage("Failed to create logs directory").empty());
    EXPECT_TRUE(withMessage("Failed to add FileOutputHook").empty());
}

TEST_F(UtilsLogFiles, CleanupRemovesLogFilesOfNinetyCalendarDaysOrMore)
{
    // Read before any file is aged. If midnight UTC passed before the clean-up, the file of 89
    // days would count as 90 and rightly go.
    const QDate today = QDateTime::currentDateTimeUtc().date();
    const QString dir = temp.path();
    // The time is set after the content, because writing stamps the file with the current time.
    const auto make = [&dir](const QString &name, const QDateTime &modified) {
        const QString path = dir + u'/' + name;
        EXPECT_TRUE(writeFile(path));
        EXPECT_TRUE(setModified(path, modified));
    };
    // 23:59 ninety days back and 00:01 the day after are two minutes apart but
    // on either side of the boundary.
    make(QStringLiteral("ninety.log"), utcDaysAgo(90, QTime(23, 59)));
    make(QStringLiteral("eighty-nine.log"), utcDaysAgo(89, QTime(0, 1)));
    // Shows that the suffix counts in capitals too, and being the oldest, this file has to be
    // removed first.
    make(QStringLiteral("OLD.LOG"), utcDaysAgo(200, QTime(12, 0)));
    make(QStringLiteral("today.log"), QDateTime::currentDateTimeUtc());
    // The next three are just as old but have to stay: a hidden file, another suffix, and a folder
    // whose name would match.
    make(QStringLiteral(".hidden.log"), utcDaysAgo(200, QTime(12, 0)));
    make(QStringLiteral("notes.txt"), utcDaysAgo(200, QTime(12, 0)));
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("folder.log")));
    ASSERT_TRUE(setModified(dir + QStringLiteral("/folder.log"), utcDaysAgo(200, QTime(12, 0))));

    utils::cleanupOldLogFiles(dir);
    if (QDateTime::currentDateTimeUtc().date() != today) {
        GTEST_SKIP() << "the UTC date changed during the test";
    }

    // Without the Hidden flag the listing would leave out .hidden.log, and its survival would go
    // unchecked.
    QStringList left = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Sorting by code unit gives one fixed order, where the listing's own order may differ by
    // system.
    left.sort();
    EXPECT_EQ(left, (QStringList{".hidden.log", "eighty-nine.log", "folder.log", "notes.txt", "today.log"}));

    const auto removed = withMessage("removing old log file");
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(*removed[0]->value("file"), "OLD.LOG"); // oldest first
    EXPECT_EQ(*removed[1]->value("file"), "ninety.log");
    EXPECT_EQ(removed[1]->level, flog::level::debug);
    EXPECT_EQ(*removed[1]->value("func"), "utils::cleanupOldLogFiles");
    // value() gives null for a key that is absent, so this has to stop the test before the next
    // line reads through the pointer.
    ASSERT_NE(removed[1]->value("lastModified"), nullptr);
    EXPECT_FALSE(removed[1]->value("lastModified")->empty());
    EXPECT_TRUE(withMessage("unable to delete old log file").empty());
}

// Archives and reproducible builds give files the time 0, which the framework
// reports as no time at all: such a file is the oldest, not the youngest, and
// must not stop the scan before the older files.
TEST_F(UtilsLogFiles, CleanupTakesAFileOfTheEpochForOldAndGoesOn)
{
    const QString dir = temp.path();
    // The last file is the control: taking a file without a time for old must not make a file of
    // today look old as well.
    for (const auto &[name, modified] : {std::pair{QStringLiteral("epoch.log"), QDateTime::fromSecsSinceEpoch(0, Qt::UTC)},
                                         std::pair{QStringLiteral("old.log"), utcDaysAgo(200, QTime(12, 0))},
                                         std::pair{QStringLiteral("young.log"), QDateTime::currentDateTimeUtc()}}) {
        ASSERT_TRUE(writeFile(dir + u'/' + name) && setModified(dir + u'/' + name, modified)) << name.toStdString();
    }

    utils::cleanupOldLogFiles(dir);

    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"young.log"});
    const auto removed = withMessage("removing old log file");
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(*removed[0]->value("file"), "epoch.log");
    EXPECT_EQ(*removed[1]->value("file"), "old.log");
}

// Files of one modification time go from the end of the alphabet, as a listing
// sorted by time and reversed gives them; only the files old enough are taken.
TEST_F(UtilsLogFiles, CleanupRemovesOldestFirstAndTiesByNameFromTheEnd)
{
    const QString dir = temp.path();
    // The neighbours are one millisecond away, so a comparison by whole seconds would mix them
    // with the tied files.
    const QDateTime tie = utcDaysAgo(150, QTime(8, 30, 15, 250));
    // Created in an order that differs from the expected one, so neither the creation order nor
    // the plain alphabet could pass by chance.
    const std::pair<QString, QDateTime> files[] = {
        {QStringLiteral("b.log"), tie},
        {QStringLiteral("c.log"), tie},
        {QStringLiteral("a.log"), tie},
        {QStringLiteral("newer.log"), tie.addMSecs(1)},
        {QStringLiteral("older.log"), tie.addMSecs(-1)},
        {QStringLiteral("young.log"), utcDaysAgo(3, QTime(8, 30))},
    };
    for (const auto &[name, modified] : files) {
        ASSERT_TRUE(writeFile(dir + u'/' + name) && setModified(dir + u'/' + name, modified)) << name.toStdString();
    }

    utils::cleanupOldLogFiles(dir);

    std::vector<std::string> removed;
    for (const captured_entry *e : withMessage("removing old log file")) {
        removed.push_back(*e->value("file"));
    }
    // older.log leads by its millisecond, the tied three follow as c, b, a, and newer.log comes
    // last although it is also about 150 days old.
    EXPECT_EQ(removed, (std::vector<std::string>{"older.log", "c.log", "b.log", "a.log", "newer.log"}));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"young.log"});
}

// The clean-up matches names by hand instead of through the framework's wildcard
// expression; both must take the same names, whatever a file name may hold.
TEST(UtilsLogFileName, MatchesLikeTheWildcardExpression)
{
    // This is the reference that isLogFileName is compared with. The pieces below hold no slash,
    // which a file name cannot contain and which the star would not match.
    const QRegularExpression wildcard(QRegularExpression::wildcardToRegularExpression(QStringLiteral("*.log")),
                                      QRegularExpression::CaseInsensitiveOption);
    // Pieces of names near the edge of a match: the suffix in its letter cases,
    // characters that fold to other ASCII letters (long s, Kelvin sign, dotted I),
    // look-alikes, controls and characters beyond the basic plane.
    const QStringList pieces{
        ".", "l", "L", "o", "O", "g", "G", ".log", ".LOG", "log", "x", " ", "-", "\n", "\t", "*", "?", "[", "]",
        "~", "\u017F", "\u212A", "\u0130", "\u0131", "\u1E37", "\uFF4C", "\u00F6", "\U0001F600",
    };
    // Compares the two answers with each other, so no expected result is listed per name.
    const auto check = [&wildcard](const QString &name) {
        EXPECT_EQ(utils::isLogFileName(name), wildcard.match(name).hasMatch()) << name.toStdString();
    };
    for (const char *name : {"", ".log", "a.log", "a.LoG", "a.log.", "a.lo", "alog", "a.log ", "a..log"}) {
        check(QString::fromUtf8(name));
    }
    // The fixed seed yields the same names in each run, so a mismatch can be reproduced.
    QRandomGenerator random(20261215);
    for (int i = 0; i < 20000; ++i) {
        QString name;
        // The bound is exclusive: a name has 0 to 6 pieces, which covers the empty name and leaves
        // room for a suffix put together from four single characters with two more around it.
        for (int length = static_cast<int>(random.bounded(7)); length > 0; --length) {
            name += pieces.at(static_cast<qsizetype>(random.bounded(static_cast<quint32>(pieces.size()))));
        }
        check(name);
    }
}

TEST_F(UtilsLogFiles, LogsFolderThatCannotBeListedIsReported)
{
    const QString file = temp.path() + QStringLiteral("/not-a-folder");
    ASSERT_TRUE(writeFile(file));
    // Two ways to fail: a folder that does not exist, and a path that exists but is a regular
    // file.
    for (const QString &folder : {temp.path() + QStringLiteral("/missing"), file}) {
        entries.clear();
        utils::cleanupOldLogFiles(folder);
        const auto warnings = withMessage("unable to list log files");
        ASSERT_EQ(warnings.size(), 1u) << folder.toStdString();
        EXPECT_EQ(warnings[0]->level, flog::level::warning);
        // The folder is logged in its anonymised form, so the expected value goes through the same
        // function.
        EXPECT_EQ(*warnings[0]->value("directory"), utils::anonymizeUserPath(folder).toStdString());
        // The system's words, after the fields the line had before.
        EXPECT_EQ(keysOf(*warnings[0]), (std::vector<std::string>{"func", "directory", "error"}));
#if defined(__linux__)
        // The system tells the two cases apart. The exact words are compared on Linux alone;
        // elsewhere it is enough that there are some.
        EXPECT_EQ(*warnings[0]->value("error"), folder == file ? "Not a directory" : "No such file or directory");
#else
        EXPECT_FALSE(warnings[0]->value("error")->empty());
#endif
    }
}

// Keeps the files of a folder from being deleted while it lives, the way each
// system refuses it: Windows while another handle holds a file open without
// sharing its deletion (a log viewer, say); Linux in a folder that nobody may
// change, for a process that is not root.
class KeptFromDeletion {
public:
    KeptFromDeletion(const QString &folder, const QStringList &files)
#if defined(_WIN32)
    {
        for (const QString &file : files) {
            // QFile can be neither copied nor moved, hence the pointers. The handles stay open,
            // and so block deletion, until the vector goes.
            m_open.push_back(std::make_unique<QFile>(folder + u'/' + file));
            EXPECT_TRUE(m_open.back()->open(QIODevice::ReadOnly)) << file.toStdString();
        }
    }
#else
        : m_folder(QFile::encodeName(folder))
    {
        // Deleting a file takes write permission on its folder, not on the file, so the names are
        // not needed here.
        Q_UNUSED(files);
        // Mode 0555 takes away writing but leaves reading and searching, so the clean-up can still
        // list the files and reaches the deletion.
        m_ok = ::chmod(m_folder.constData(), 0555) == 0;
        // Root may delete anyway; it gives that up through the saved user id.
        if (m_ok && ::geteuid() == 0) {
            // The group has to change first, since after giving up the root user id the process
            // may no longer switch groups. Each result is kept so that the destructor undoes just
            // the steps that worked.
            m_group = ::setegid(65534) == 0;
            m_user = m_group && ::seteuid(65534) == 0;
            m_ok = m_user;
        }
    }

    // Goes in reverse: the root user id has to be back before the group can be restored and before
    // the mode of root's folder can be changed.
    ~KeptFromDeletion()
    {
        if (m_user) {
            EXPECT_EQ(::seteuid(0), 0);
        }
        if (m_group) {
            EXPECT_EQ(::setegid(0), 0);
        }
        // With write permission back, the temporary folder can be deleted at the end of the test.
        EXPECT_EQ(::chmod(m_folder.constData(), 0755), 0);
    }
#endif

    // A copy would put back the ids and the mode a second time.
    KeptFromDeletion(const KeptFromDeletion &) = delete;
    KeptFromDeletion &operator=(const KeptFromDeletion &) = delete;

    // Has to be asked before relying on the protection: false means that the files might still be
    // deletable, and the test then skips.
    bool ok() const { return m_ok; }

private:
    bool m_ok = true;
#if defined(_WIN32)
    std::vector<std::unique_ptr<QFile>> m_open;
#else
    QByteArray m_folder;
    bool m_group = false;
    bool m_user = false;
#endif
};

TEST_F(UtilsLogFiles, FileThatCannotBeDeletedIsReportedAndTheScanGoesOn)
{
    // A folder of its own, as the protection on Linux changes the mode of the whole folder.
    const QString dir = temp.path() + QStringLiteral("/locked");
    ASSERT_TRUE(QDir().mkdir(dir));
    // Different ages fix the order of removal, so the entries can be checked by index: a.log is a
    // day older and comes first.
    for (const auto &[name, age] : {std::pair{"a.log", 101}, std::pair{"b.log", 100}}) {
        const QString path = dir + u'/' + QLatin1StringView(name);
        ASSERT_TRUE(writeFile(path));
        ASSERT_TRUE(setModified(path, utcDaysAgo(age, QTime(12, 0))));
    }
#if !defined(_WIN32)
    // Listable by the unprivileged user too.
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
#endif
    // Set inside the block and read after it, so that the skip and the checks run with the user id
    // and the folder's mode restored.
    bool ran = false;
    {
        const KeptFromDeletion kept(dir, {QStringLiteral("a.log"), QStringLiteral("b.log")});
        if (kept.ok()) {
            utils::cleanupOldLogFiles(dir);
            ran = true;
        }
    }
    if (!ran) {
        GTEST_SKIP() << "cannot keep the files from deletion here (root without a saved user id?)";
    }

    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 2);
    // The entry is written for a file whose deletion then fails too: it reports the attempt, not
    // the success.
    EXPECT_EQ(withMessage("removing old log file").size(), 2u);
    const auto warnings = withMessage("unable to delete old log file");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0]->level, flog::level::warning);
    EXPECT_EQ(*warnings[0]->value("func"), "utils::cleanupOldLogFiles");
    EXPECT_EQ(*warnings[0]->value("file"), "a.log");
    EXPECT_EQ(*warnings[1]->value("file"), "b.log");
}

#if defined(__linux__)
// Linux only: modes and the umask.
// The folders and the file that the run makes are the user's alone whatever
// the umask; a folder that was there already keeps its mode.
TEST_F(UtilsLogFiles, NewFoldersAndFileArePrivate)
{
    const QString home = temp.path() + QStringLiteral("/share");
    ASSERT_TRUE(QDir().mkdir(home));
    // Sets 0755 explicitly, because the mode that mkdir gave depends on the umask of whoever runs
    // the test.
    ASSERT_TRUE(QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    setDataHome(home);
    // With an empty umask nothing is masked out, so private modes can come only from the code
    // under test. The old mask returns right after the call.
    const mode_t saved = ::umask(0);
    flog::logger run;
    utils::createAndAddFileOutputHook(run, QStringLiteral("setup"));
    ::umask(saved);
    // Worked out before the data location moves below, since the path follows the environment.
    const QString path = utils::logFilePath(QStringLiteral("setup"));
    const auto mode = [](const QString &file) {
        struct stat status {};
        EXPECT_EQ(::stat(file.toLocal8Bit().constData(), &status), 0) << file.toStdString();
        // Drops the bits for the file type and keeps the permissions with the set-id and sticky
        // bits, so an unexpected one of those shows as well.
        return status.st_mode & 07777;
    };
    EXPECT_EQ(mode(home), 0755u);
    EXPECT_EQ(mode(home + QStringLiteral("/corventa")), 0700u);
    EXPECT_EQ(mode(home + QStringLiteral("/corventa/logs")), 0700u);
    // A data location that is missing is made the same way, each of its folders.
    setDataHome(home + QStringLiteral("/made/share"));
    const mode_t again = ::umask(0);
    flog::logger second;
    utils::createAndAddFileOutputHook(second, QStringLiteral("setup"));
    ::umask(again);
    EXPECT_TRUE(withMessage("Failed to create logs directory").empty());
    for (const char *made : {"/made", "/made/share", "/made/share/corventa/logs"}) {
        EXPECT_EQ(mode(home + QString::fromUtf8(made)), 0700u) << made;
    }
    // Comes after the folder checks, which do not depend on the minute; the file's name does.
    if (!QFileInfo::exists(path)) {
        GTEST_SKIP() << "the minute changed during the test";
    }
    EXPECT_EQ(mode(path), 0600u);
}
#endif

TEST_F(UtilsLogFiles, LogsDirectoryThatCannotBeCreatedLeavesEverythingAlone)
{
    // A regular file where the data location's parent folder should be; the
    // path runs through a user folder so that the anonymising shows.
    const QString home = temp.path() + QStringLiteral("/home/alice");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(writeFile(home + QStringLiteral("/blocker")));
    // Old enough and named like a log file, so its survival at the end shows that no clean-up ran
    // over this folder.
    ASSERT_TRUE(writeFile(home + QStringLiteral("/old.log")));
    ASSERT_TRUE(setModified(home + QStringLiteral("/old.log"), utcDaysAgo(200, QTime(12, 0))));
    // No folder can be made below a regular file, not even by root, so this failure needs no
    // change of permissions.
    setDataHome(home + QStringLiteral("/blocker/share"));

    flog::logger run;
    EXPECT_NO_THROW(utils::createAndAddFileOutputHook(run, QStringLiteral("setup")));

    // Exactly one entry means that the function gave up after the failed folder: no attempt to
    // open a file and no clean-up was reported.
    ASSERT_EQ(entries.size(), 1u);
    const captured_entry &e = entries.front();
    EXPECT_EQ(e.level, flog::level::error);
    EXPECT_EQ(e.message, "Failed to create logs directory");
    EXPECT_EQ(*e.value("func"), "utils::createAndAddFileOutputHook");
    ASSERT_NE(e.value("directory"), nullptr);
    const std::string directory = *e.value("directory");
    EXPECT_EQ(directory.find("alice"), std::string::npos) << directory;
    // The user's folder name is replaced by three dots and the rest of the path stays readable.
    EXPECT_NE(directory.find("/home/.../blocker/share/corventa/logs"), std::string::npos) << directory;
    EXPECT_EQ(keysOf(e), (std::vector<std::string>{"func", "directory", "error"}));
#if defined(__linux__)
    EXPECT_EQ(*e.value("error"), "Not a directory");
#else
    EXPECT_FALSE(e.value("error")->empty());
#endif
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/old.log")));
}

TEST_F(UtilsLogFiles, LogFileThatCannotBeOpenedIsReportedAndCleanupStillRuns)
{
    const QString home = temp.path() + QStringLiteral("/home/alice");
    setDataHome(home);
    utils::overwriteLaunchId("dirinthewaydirinthe0");
    const QString logs = home + QStringLiteral("/corventa/logs");
    ASSERT_TRUE(QDir().mkpath(logs));
    ASSERT_TRUE(writeFile(logs + QStringLiteral("/old.log")));
    ASSERT_TRUE(setModified(logs + QStringLiteral("/old.log"), utcDaysAgo(120, QTime(12, 0))));
    const QString path = utils::logFilePath(QStringLiteral("setup"));
    // A folder at the very path of the log file makes opening it fail while the logs folder itself
    // stays usable.
    ASSERT_TRUE(QDir().mkdir(path));
    entries.clear();

    flog::logger run;
    EXPECT_NO_THROW(utils::createAndAddFileOutputHook(run, QStringLiteral("setup")));
    // In a new minute the hook would aim at another name, find nothing in the way and succeed.
    if (utils::logFilePath(QStringLiteral("setup")) != path) {
        GTEST_SKIP() << "the minute changed during the test";
    }

    const auto failures = withMessage("Failed to add FileOutputHook");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]->level, flog::level::error);
    EXPECT_EQ(*failures[0]->value("func"), "utils::createAndAddFileOutputHook");
    ASSERT_NE(failures[0]->value("filepath"), nullptr);
    const std::string filepath = *failures[0]->value("filepath");
    EXPECT_EQ(filepath.find("alice"), std::string::npos) << filepath;
    EXPECT_NE(filepath.find("/home/.../corventa/logs/setup-"), std::string::npos) << filepath;
    EXPECT_EQ(failures[0]->value("filename"), nullptr) << "the hook's own exception is not logged";
    // A folder stands at the path: the system's words say so.
    EXPECT_EQ(keysOf(*failures[0]), (std::vector<std::string>{"func", "filepath", "error"}));
#if defined(__linux__)
    EXPECT_EQ(*failures[0]->value("error"), "Is a directory");
#else
    EXPECT_FALSE(failures[0]->value("error")->empty());
#endif

    // Unlike a missing logs folder, a log file that fails to open does not keep the 120-day-old
    // file from being removed.
    EXPECT_FALSE(QFileInfo::exists(logs + QStringLiteral("/old.log")));
    EXPECT_EQ(withMessage("removing old log file").size(), 1u);
    // The folder in the way ends in .log too, yet neither the hook nor the clean-up may remove it.
    EXPECT_TRUE(QFileInfo(path).isDir());
}

} // namespace
