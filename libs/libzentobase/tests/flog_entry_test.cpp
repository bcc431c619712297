#include "capture_hook.h"

#include "flog/call_site.h"
#include "flog/entry.h"
#include "flog/output_hook.h"

#include <gtest/gtest.h>

namespace {

using flog::testing::captured_entry;
using flog::testing::capture_hook;

struct fixture : ::testing::Test {
    flog::logger logger;
    std::vector<captured_entry> entries;

    void SetUp() override
    {
        logger.set_level(flog::level::debug);
        logger.add_hook(std::make_unique<capture_hook>(entries));
    }
};

std::string free_function_name(flog::logger &logger)
{
    FLOG_INFO(logger) << "x";
    return {};
}

} // namespace

namespace utils {
void cleanupOldLogFiles(flog::logger &logger)
{
    FLOG_DEBUG(logger) << "x";
}
} // namespace utils

class UpdateApp {
public:
    explicit UpdateApp(flog::logger &logger) { FLOG_DEBUG(logger) << "x"; }
    void launchSetup(flog::logger &logger) const
    {
        [&logger] { FLOG_DEBUG(logger) << "from a lambda"; }();
    }
};

TEST_F(fixture, CallSiteNamesTheQualifiedFunction)
{
    free_function_name(logger);
    utils::cleanupOldLogFiles(logger);
    const UpdateApp app(logger);
    app.launchSetup(logger);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(*entries[0].value("func"), "{anonymous}::free_function_name");
    EXPECT_EQ(*entries[1].value("func"), "utils::cleanupOldLogFiles");
    EXPECT_EQ(*entries[2].value("func"), "UpdateApp::UpdateApp");
    EXPECT_EQ(*entries[3].value("func"), "UpdateApp::launchSetup");
    EXPECT_EQ(entries[0].file, "libs/libzentobase/tests/flog_entry_test.cpp");
}

TEST_F(fixture, NullFileAndFunctionReadUnknown)
{
    { flog::entry e(nullptr, 0, nullptr, flog::level::info, &logger); }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].file, "unknown");
    ASSERT_EQ(entries[0].fields.size(), 1u);
    EXPECT_EQ(entries[0].fields[0].key, "func");
    EXPECT_EQ(entries[0].fields[0].value, "unknown");
    EXPECT_EQ(entries[0].message, "");
}

TEST_F(fixture, FieldsKeepOrderAndDuplicatesAndBooleansReadYesNo)
{
    FLOG_INFO(logger) << flog::field("a", 1) << "msg " << true << flog::field("a", false) << flog::field("func", "x")
                      << " " << false;
    ASSERT_EQ(entries.size(), 1u);
    const auto &fields = entries[0].fields;
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].key, "func");
    EXPECT_EQ(fields[1].key, "a");
    EXPECT_EQ(fields[1].value, "1");
    EXPECT_EQ(fields[2].value, "no");
    EXPECT_EQ(fields[3].value, "x");
    EXPECT_EQ(entries[0].message, "msg yes no");
}
