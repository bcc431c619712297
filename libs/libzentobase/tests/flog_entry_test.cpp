// Entries, fields, the logger and the hook interface.

#include "test_support/capture_hook.h"

#include "flog/call_site.h"
#include "flog/entry.h"
#include "flog/logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using flog::testing::captured_entry;
using flog::testing::capture_hook;

// Each test starts with a fresh logger whose one hook copies what it receives into entries, in the
// order of the log statements.
struct FlogEntry : ::testing::Test {
    flog::logger logger;
    std::vector<captured_entry> entries;

    void SetUp() override
    {
        // Both the logger and a hook start at info, and a hook takes over the logger's threshold
        // when it is added. Lowering it first lets the debug entries of the tests through both.
        logger.set_level(flog::level::debug);
        logger.add_hook(std::make_unique<capture_hook>(entries));
    }

    std::vector<std::string> keys(std::size_t index) const
    {
        // An index past the end throws from at() and fails the test instead of reading outside the
        // vector.
        std::vector<std::string> result;
        for (const flog::field &f : entries.at(index).fields) {
            result.push_back(f.key);
        }
        return result;
    }
};

void in_anonymous_namespace(flog::logger &logger)
{
    FLOG_INFO(logger) << "x";
}

} // namespace

// A free function in the global namespace, as the entry point is.
void global_free_function(flog::logger &logger)
{
    FLOG_INFO(logger) << "x";
}

namespace utils {
void cleanupOldLogFiles(flog::logger &logger)
{
    FLOG_DEBUG(logger) << "x";
}
} // namespace utils

// Covers the member functions: constructor, const member and static member. They log at different
// levels, so the test can also check that each macro sets its own level.
class UpdateApp {
public:
    explicit UpdateApp(flog::logger &logger) { FLOG_DEBUG(logger) << "x"; }
    ~UpdateApp() = default;
    void launchSetup(flog::logger &logger) const
    {
        // The entry made inside the lambda is expected under the name of the enclosing function,
        // UpdateApp::launchSetup, with nothing added for the lambda.
        [&logger] { FLOG_DEBUG(logger) << "from a lambda"; }();
    }
    static void statusUpdate(flog::logger &logger) { FLOG_WARNING(logger) << "x"; }
};

namespace {

// Holds the names that are hard to cut out of a signature: a conversion operator with a space in
// its name, a template, and a function that returns a function pointer.
struct tagged {
    flog::logger *logger;
    explicit operator int() const
    {
        FLOG_ERROR(*logger) << "x";
        return 0;
    }
    template <class T>
    void generic(T) const
    {
        FLOG_LOG(*logger, flog::level::critical) << "x";
    }
    // The return type's parentheses come before the name.
    static void (*handler(flog::logger &logger))(int)
    {
        FLOG_INFO(logger) << "x";
        return nullptr;
    }
};

} // namespace

// The calls and the expected names must stay in the same order, since they are compared by index.
// Constructing app already makes the fourth entry, and the cast to int makes the seventh.
TEST_F(FlogEntry, CallSiteNamesTheQualifiedFunctionWithoutParameters)
{
    global_free_function(logger);
    in_anonymous_namespace(logger);
    utils::cleanupOldLogFiles(logger);
    const UpdateApp app(logger);
    app.launchSetup(logger);
    UpdateApp::statusUpdate(logger);
    const tagged t{&logger};
    static_cast<void>(static_cast<int>(t));
    t.generic(1.5);
    static_cast<void>(tagged::handler(logger));

    const std::vector<std::string> expected = {
        "global_free_function",     "{anonymous}::in_anonymous_namespace",
        "utils::cleanupOldLogFiles", "UpdateApp::UpdateApp",
        "UpdateApp::launchSetup",   "UpdateApp::statusUpdate",
        "{anonymous}::tagged::operator int", "{anonymous}::tagged::generic",
        "{anonymous}::tagged::handler",
    };
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].fields.at(0).value, expected[i]) << i;
    }
    // The path is expected from libs/ onwards, not as an absolute one, so moving this test file
    // means changing the text here.
    EXPECT_EQ(entries[0].file, "libs/libzentobase/tests/flog_entry_test.cpp");
    EXPECT_GT(entries[0].line, 0);
    EXPECT_EQ(entries[0].level, flog::level::info);
    EXPECT_EQ(entries[2].level, flog::level::debug);
    EXPECT_EQ(entries[5].level, flog::level::warning);
    EXPECT_EQ(entries[6].level, flog::level::error);
    EXPECT_EQ(entries[7].level, flog::level::critical);
}

// The signatures are given as literal text, so the spellings of different compilers are checked
// whichever one builds the test.
TEST(FlogCallSite, TrimsCompilerSignatures)
{
    using flog::detail::qualified_function_name;
    EXPECT_STREQ(qualified_function_name("int main()").text, "main");
    // The comma, the space and the angle brackets belong to the return type, and the bracketed
    // part at the end must go as well.
    EXPECT_STREQ(qualified_function_name("std::map<int, int> ns::f(T) [with T = int]").text, "ns::f");
    EXPECT_STREQ(qualified_function_name("static void* A::operator new(std::size_t)").text, "A::operator new");
    // The first pair of parentheses is part of the name here, and the second one opens the
    // parameters.
    EXPECT_STREQ(qualified_function_name("bool A::operator()(int) const").text, "A::operator()");
    EXPECT_STREQ(qualified_function_name("std::ostream& operator<<(std::ostream&, const A&)").text, "operator<<");
    // Here a parenthesis opens the name itself, so cutting at the first one would leave nothing of
    // it.
    EXPECT_STREQ(qualified_function_name("std::string (anonymous namespace)::f()").text,
                 "(anonymous namespace)::f");
    EXPECT_STREQ(qualified_function_name("int A::operator int() const").text, "A::operator int");
    EXPECT_STREQ(qualified_function_name("void (* ns::handler(int))(int)").text, "ns::handler");
    EXPECT_STREQ(qualified_function_name("void (*ns::handler(int))(int)").text, "ns::handler");
    // A function returning a pointer to an array of three function pointers: the name sits two
    // levels of parentheses deep.
    EXPECT_STREQ(qualified_function_name("int (* (* table())[3])(int)").text, "table");
    EXPECT_STREQ(qualified_function_name("int& A::at(int)").text, "A::at");
}

// An entry is sent when it is destroyed, so the inner block has to close before the captured
// entries are read.
TEST_F(FlogEntry, NullFileAndFunctionReadUnknown)
{
    { flog::entry e(nullptr, 0, nullptr, flog::level::info, &logger); }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].file, "unknown");
    ASSERT_EQ(entries[0].fields.size(), 1u);
    EXPECT_EQ(entries[0].fields[0].key, "func");
    EXPECT_EQ(entries[0].fields[0].value, "unknown");
    EXPECT_EQ(entries[0].message, "");
}

// Fields and message parts are mixed on purpose: the message joins "msg ", "yes", " ", "no" and "
// end", while the fields gather separately. The caller's own "func" neither replaces the automatic
// first one nor is dropped, and both "a" fields stay.
TEST_F(FlogEntry, FieldsKeepOrderAndDuplicatesAfterFuncAndMessageIsOnlyTheMessageInsertions)
{
    FLOG_INFO(logger) << flog::field("a", 1) << "msg " << true << flog::field("a", false) << flog::field("func", "x")
                      << " " << false << flog::field("exit code", 0) << std::string(" end");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(keys(0), (std::vector<std::string>{"func", "a", "a", "func", "exit code"}));
    const auto &fields = entries[0].fields;
    // GoogleTest builds the class name in front of TestBody from the test's name, so only the
    // ending is compared.
    EXPECT_TRUE(fields[0].value.ends_with("::TestBody")) << fields[0].value;
    EXPECT_EQ(fields[1].value, "1");
    EXPECT_EQ(fields[2].value, "no");
    EXPECT_EQ(fields[3].value, "x");
    EXPECT_EQ(fields[4].value, "0");
    EXPECT_EQ(entries[0].message, "msg yes no end");
}

// std::hex turns 255 into ff and stays in force until std::dec, but does not affect 1.5. The last
// two values then stand side by side as "1.5" and "10", which reads 1.510.
TEST_F(FlogEntry, MessageInsertionsAfterAManipulatorKeepTheirFormatting)
{
    FLOG_INFO(logger) << "[" << std::hex << 255 << "]" << std::string("s") << static_cast<const char *>("c") << 1.5
                      << std::dec << 10;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "[ff]sc1.510");
}

// A value whose rendering throws, as an allocation failure would.
struct throwing_value {
    friend std::ostream &operator<<(std::ostream &, const throwing_value &) { throw std::runtime_error("render"); }
};

// The left side of << is evaluated before the right, so "before" and k=1 are already in the entry
// when rendering "bad" throws. Unwinding then destroys the entry, which sends it as it stands;
// "after" is never reached.
TEST_F(FlogEntry, EntryIsEmittedOnceWithWhatWasGatheredWhenRenderingThrows)
{
    EXPECT_THROW(FLOG_WARNING(logger) << "before" << flog::field("k", 1) << flog::field("bad", throwing_value{})
                                      << "after",
                 std::runtime_error);
    EXPECT_THROW(FLOG_WARNING(logger) << "message " << throwing_value{}, std::runtime_error);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "before");
    EXPECT_EQ(keys(0), (std::vector<std::string>{"func", "k"}));
    EXPECT_EQ(entries[1].message, "message ");
}

// Its rendering takes at least 30 ms, long enough to tell a time taken at the start of a statement
// from one taken at its end.
struct slow_value {
    friend std::ostream &operator<<(std::ostream &out, const slow_value &)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return out << "slow";
    }
};

TEST_F(FlogEntry, TimeIsTakenWhenTheStatementBegins)
{
    const auto before = flog::now_ticks();
    FLOG_INFO(logger) << flog::field("v", slow_value{});
    // Read after the rendering, so at least 30 ms lie between the entry's time and this one. The
    // check below asks for more than 25 ms of them, as 10 000 ticks make a millisecond.
    const auto after = flog::now_ticks();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_GE(entries[0].time, before);
    // 30 ms are 300 000 ticks; the entry's time lies before the slow rendering.
    EXPECT_LT(entries[0].time, after - 250'000);
}

// SetUp has already added a hook. The words for booleans must come without digit grouping, so
// 1000000 stays free of separators.
TEST_F(FlogEntry, BooleansReadYesNoInStreamsMadeAfterTheFirstHook)
{
    std::ostringstream stream = flog::make_log_stream();
    stream << true << ' ' << false << ' ' << 1000000;
    EXPECT_EQ(stream.str(), "yes no 1000000");
}

// Records what happens to it in a shared journal.
class journal_hook : public flog::output_hook {
public:
    journal_hook(std::string name, std::vector<std::string> &journal)
        : m_name(std::move(name))
        , m_journal(journal)
    {
    }
    ~journal_hook() override { m_journal.push_back("delete " + m_name); }
    // The hook applies its own threshold here, after the logger has applied its own.
    void output(const flog::entry &e) override
    {
        if (accepts(e)) {
            m_journal.push_back(m_name + " " + e.message());
        }
    }

private:
    std::string m_name;
    // The destructor writes here too, so a journal must be declared before the logger that owns
    // the hook and thus outlive it.
    std::vector<std::string> &m_journal;
};

TEST(FlogLogger, HooksAreCalledAndDeletedInOrderOfAddition)
{
    std::vector<std::string> journal;
    {
        // The logger lives in a block of its own so that the deletions are in the journal before
        // it is compared.
        flog::logger logger;
        logger.add_hook(std::make_unique<journal_hook>("A", journal));
        logger.add_hook(std::make_unique<journal_hook>("B", journal));
        logger.add_hook(std::make_unique<journal_hook>("C", journal));
        FLOG_INFO(logger) << "1";
        FLOG_ERROR(logger) << "2";
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"A 1", "B 1", "C 1", "A 2", "B 2", "C 2", "delete A", "delete B",
                                                 "delete C"}));
}

TEST(FlogLogger, FiltersByItsOwnThresholdAndThenByEachHooks)
{
    std::vector<std::string> journal;
    flog::logger logger;
    // A debug entry made before the logger's level is lowered is dropped by the
    // logger, whatever the hook's own threshold.
    auto low = std::make_unique<journal_hook>("low", journal);
    logger.add_hook(std::move(low));
    FLOG_DEBUG(logger) << "dropped by the logger";
    EXPECT_TRUE(journal.empty());

    // This also lowers the threshold of "low", which is already added.
    logger.set_level(flog::level::debug);
    auto high = std::make_unique<journal_hook>("high", journal);
    journal_hook &high_ref = *high;
    logger.add_hook(std::move(high));
    // Must follow add_hook, which would otherwise overwrite the hook's threshold with the logger's
    // debug. From here "high" takes warning and critical only, while "low" takes all four levels
    // from debug up.
    high_ref.set_level(flog::level::warning);

    FLOG_DEBUG(logger) << "debug";
    FLOG_INFO(logger) << "info";
    FLOG_WARNING(logger) << "warning";
    FLOG_LOG(logger, flog::level::critical) << "critical";
    // A value below debug does not pass the logger, so neither hook records it.
    FLOG_LOG(logger, static_cast<flog::level>(-1)) << "below debug";
    EXPECT_EQ(journal, (std::vector<std::string>{"low debug", "low info", "low warning", "high warning",
                                                 "low critical", "high critical"}));
}

// Nothing is kept for a hook that comes later, and a removed hook gets nothing.
TEST(FlogLogger, EntriesReachOnlyTheHooksPresentAtTheTime)
{
    std::vector<captured_entry> entries;
    flog::logger logger;
    logger.set_level(flog::level::debug);
    FLOG_ERROR(logger) << "nowhere" << flog::field("k", 1);
    logger.add_hook(std::make_unique<capture_hook>(entries));
    EXPECT_TRUE(entries.empty());
    FLOG_ERROR(logger) << "captured";
    logger.remove_all_hooks();
    FLOG_ERROR(logger) << "nowhere again";
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "captured");
}

// Inserting a null character pointer into a standard stream is undefined, so the entry has to
// write "nullptr" in its place. The 1 at the end shows that later insertions still work.
TEST_F(FlogEntry, ANullCStringInTheMessageReadsAsInAField)
{
    const char *const missing = nullptr;
    FLOG_INFO(logger) << "before " << missing << " after" << 1;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "before nullptr after1");
}

// A null pointer must not end up among the hooks, where the next entry would be sent through it.
TEST(FlogLogger, RefusesANullHook)
{
    std::vector<captured_entry> entries;
    flog::logger logger;
    logger.add_hook(nullptr);
    logger.add_hook(std::make_unique<capture_hook>(entries));
    FLOG_ERROR(logger) << "reaches the real hook";
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "reaches the real hook");
}

TEST(FlogOutputHook, AcceptsEntriesAtOrAboveItsThreshold)
{
    std::vector<captured_entry> entries;
    capture_hook hook(entries);
    const flog::entry at(nullptr, 0, nullptr, flog::level::info, nullptr);
    const flog::entry below(nullptr, 0, nullptr, flog::level::debug, nullptr);
    // Level 7 has no name but lies above info, and only the order of the values counts.
    const flog::entry odd(nullptr, 0, nullptr, static_cast<flog::level>(7), nullptr);
    EXPECT_TRUE(hook.accepts(at));
    EXPECT_FALSE(hook.accepts(below));
    EXPECT_TRUE(hook.accepts(odd));
}

TEST(FlogLogger, SetLevelReturnsThePreviousThresholdAndPassesItOn)
{
    std::vector<captured_entry> entries;
    flog::logger logger;
    EXPECT_EQ(logger.set_level(flog::level::error), flog::level::info);
    EXPECT_EQ(logger.set_level(flog::level::debug), flog::level::error);

    auto early = std::make_unique<capture_hook>(entries);
    // Ownership moves to the logger, but the object stays where it is on the heap, so the
    // reference remains good while the logger keeps the hook.
    flog::output_hook &early_ref = *early;
    logger.add_hook(std::move(early));
    EXPECT_EQ(early_ref.level(), flog::level::debug);
    EXPECT_FALSE(early_ref.colour());

    logger.set_colour(true);
    EXPECT_TRUE(early_ref.colour());
    EXPECT_EQ(logger.set_level(flog::level::warning), flog::level::debug);
    EXPECT_EQ(early_ref.level(), flog::level::warning);

    auto late = std::make_unique<capture_hook>(entries);
    flog::output_hook &late_ref = *late;
    EXPECT_EQ(late_ref.level(), flog::level::info);
    // Until now the hook had its own default, info; being added gives it both the logger's
    // threshold and its colour setting.
    logger.add_hook(std::move(late));
    EXPECT_EQ(late_ref.level(), flog::level::warning);
    EXPECT_TRUE(late_ref.colour());

    // The hook's own set_level answers with its own previous value.
    EXPECT_EQ(late_ref.set_level(flog::level::error), flog::level::warning);
}

TEST(FlogLogger, HookFactoriesTargetTheHookItself)
{
    std::vector<captured_entry> entries;
    flog::logger logger;
    capture_hook direct(entries);
    // No logger is involved that could pass a threshold on, so the hook's default of info would
    // keep the debug entry out.
    direct.set_level(flog::level::debug);
    FLOG_DEBUG(direct) << "to the hook alone";
    ASSERT_EQ(entries.size(), 1u);
    // The entry keeps a pointer to its logger and is destroyed before it, being declared later.
    const flog::entry e = logger.info("f", 1, "g");
    EXPECT_EQ(e.target(), &logger);
}
