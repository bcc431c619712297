/*
 * Checks how a process gets its launch id: what the id is made of, that separate processes draw
 * different ones, and how one is replaced. To compare processes the tests start a small printer
 * program and read its output, since the id of the running process is drawn only once. The id and
 * the logger are global, so the overwriting test takes its hook off and puts the id back at the
 * end.
 */
#include "test_support/capture_hook.h"

#include "flog/logger.h"
#include "utils/launch_id.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <set>

namespace {

using flog::testing::captured_entry;
using flog::testing::capture_hook;

const std::string alphabet = "abcdefghijklmnopqrstuvwxyz012345679";

// Checks only length and characters; an id set by hand may fail this and still be valid as a
// launch id.
bool isDrawnId(const std::string &id)
{
    return id.size() == 20 && id.find_first_not_of(alphabet) == std::string::npos;
}

// Failures here are not fatal: the caller then gets whatever was printed, perhaps nothing, which
// isDrawnId refuses.
std::string idOfNewProcess()
{
    QProcess process;
    process.start(QStringLiteral(LAUNCH_ID_PRINTER), {});
    EXPECT_TRUE(process.waitForFinished(60'000)) << process.errorString().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    return process.readAllStandardOutput().toStdString();
}

TEST(UtilsLaunchId, IsTwentyCharactersOfTheAlphabetWithoutEight)
{
    EXPECT_EQ(utils::launchIdAlphabet, alphabet);
    EXPECT_EQ(utils::launchIdAlphabet.size(), 35u);
    EXPECT_TRUE(isDrawnId(utils::launchId)) << utils::launchId;
}

TEST(UtilsLaunchId, EveryProcessDrawsItsOwn)
{
    // QProcess needs an application object to wait on, and that object keeps a reference to argc,
    // so argc and argv have to outlive it.
    int argc = 1;
    char name[] = "utils_tests";
    char *argv[] = {name, nullptr};
    const QCoreApplication app(argc, argv);

    const std::string first = idOfNewProcess();
    const std::string second = idOfNewProcess();
    EXPECT_TRUE(isDrawnId(first)) << first;
    EXPECT_TRUE(isDrawnId(second)) << second;
    EXPECT_NE(first, second);
    EXPECT_NE(first, utils::launchId);
}

TEST(UtilsLaunchId, RandomStringDrawsFromTheWholeAlphabetOnly)
{
    // 7000 draws leave a character out with a chance of about 35 * e^-200.
    const std::string text = utils::randomString(7000, alphabet);
    ASSERT_EQ(text.size(), 7000u);
    // A set drops repeats and sorts by character code, which is why the expected text has the
    // digits before the letters.
    const std::set<char> seen(text.begin(), text.end());
    EXPECT_EQ(std::string(seen.begin(), seen.end()), "012345679abcdefghijklmnopqrstuvwxyz");

    EXPECT_EQ(utils::randomString(3, "x"), "xxx");
    EXPECT_EQ(utils::randomString(0, alphabet), "");
}

TEST(UtilsLaunchId, OverwriteLogsPreviousAndNextThenTakesTheIdUnchanged)
{
    std::vector<captured_entry> entries;
    flog::global_logger.set_level(flog::level::debug);
    flog::global_logger.add_hook(std::make_unique<capture_hook>(entries));

    const std::string previous = utils::launchId;
    // Has capitals, the missing 8, a percent sign and a path on purpose: the overwrite must
    // neither check nor clean what it is given.
    const std::string given = "Not-Drawn_8 %1 ../x";
    utils::overwriteLaunchId(given);
    EXPECT_EQ(utils::launchId, given);

    ASSERT_EQ(entries.size(), 1u);
    const captured_entry &e = entries.front();
    EXPECT_EQ(e.level, flog::level::debug);
    EXPECT_EQ(e.message, "overwriting launch id");
    ASSERT_EQ(e.fields.size(), 3u);
    EXPECT_EQ(e.fields[0].key, "func");
    EXPECT_EQ(e.fields[0].value, "utils::overwriteLaunchId");
    EXPECT_EQ(e.fields[1].key, "prev");
    EXPECT_EQ(e.fields[1].value, previous);
    EXPECT_EQ(e.fields[2].key, "next");
    EXPECT_EQ(e.fields[2].value, given);

    flog::global_logger.remove_all_hooks();
    // A plain assignment puts the drawn id back without another log entry.
    utils::launchId = previous;
}

} // namespace
