// The error type that carries its throw site, and how a catch site logs it.

#include "test_support/capture_hook.h"

#include "flog/call_site.h"
#include "flog/logger.h"
#include "flog/exception.h"
#include "flog/qt.h"
#include "qdebug_text.h"

#include <QObject>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using flog::testing::captured_entry;
using flog::testing::capture_hook;

using kv = std::vector<std::pair<std::string, std::string>>;

// Turns fields into pairs of strings, so that one comparison checks keys, values, order and number
// together.
kv pairs(const std::vector<flog::field> &fields)
{
    std::vector<std::pair<std::string, std::string>> result;
    for (const flog::field &f : fields) {
        result.emplace_back(f.key, f.value);
    }
    return result;
}

// The object name is set so that the test can find it again in the "obj" field of the logged
// exception.
class Thrower : public QObject {
public:
    Thrower() { setObjectName(QStringLiteral("thrower")); }
    [[noreturn]] void fail() const { throw FLOG_OBJECT_EXCEPTION(this, "no setup program filename was given"); }
};

// Not a QObject, so its "obj" field is expected to hold nothing but the address.
struct plain_object {
    int member = 0;
};

} // namespace

TEST(FlogException, CarriesMessageLocationAndFields)
{
    const flog::exception bare("src/a.cpp", 35, "UpdateApp::UpdateApp", "message");
    EXPECT_STREQ(bare.what(), "message");
    EXPECT_STREQ(bare.file(), "src/a.cpp");
    EXPECT_EQ(bare.line(), 35);
    EXPECT_EQ(pairs(bare.fields()), (kv{{"func", "UpdateApp::UpdateApp"}}));

    const flog::exception unnamed(nullptr, 0, nullptr, "m");
    EXPECT_EQ(pairs(unnamed.fields()), (kv{{"func", "unknown"}}));
    // The exception keeps the null file as it is, unlike the function name, which becomes
    // "unknown" at once. The file is replaced only when the exception is logged.
    EXPECT_EQ(unnamed.file(), nullptr);

    const plain_object object;
    // Sixteen digits and the terminating null. The address is padded with zeros and written in
    // capitals: 0x7ffc12345678 becomes 00007FFC12345678.
    char address[17];
    std::snprintf(address, sizeof address, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&object)));
    const flog::exception with_address =
        flog::exception("f", 1, "g", &object, "m") << flog::field("filename", std::string("/no/such/dir/x.log"))
                                                   << flog::field("n", 2);
    EXPECT_EQ(pairs(with_address.fields()), (kv{{"func", "g"},
                                                                 {"obj", address},
                                                                 {"filename", "/no/such/dir/x.log"},
                                                                 {"n", "2"}}));
}

// The two fields are the automatic "func" and the added "k". Copying leaves both objects with two,
// while moving leaves the source with none.
TEST(FlogException, CopyKeepsAndMoveTransfersTheFields)
{
    flog::exception original("f", 1, "g", "m");
    original << flog::field("k", 1);
    const flog::exception copy = original;
    EXPECT_EQ(copy.fields().size(), 2u);
    EXPECT_EQ(original.fields().size(), 2u);
    const flog::exception moved = std::move(original);
    EXPECT_EQ(moved.fields().size(), 2u);
    EXPECT_STREQ(moved.what(), "m");
    EXPECT_TRUE(original.fields().empty()); // NOLINT(bugprone-use-after-move)
}

TEST(FlogException, CatchSiteLogsMessageThrowSiteAndFieldsOnce)
{
    std::vector<captured_entry> entries;
    flog::logger logger;
    logger.add_hook(std::make_unique<capture_hook>(entries));
    const Thrower thrower;
    try {
        thrower.fail();
    } catch (flog::exception &e) {
        // Logging takes the fields out of the exception and into the entry, which is why it is
        // caught by a reference that is not const. The message stays behind and can be read or
        // logged again.
        FLOG_ERROR(logger) << e;
        EXPECT_STREQ(e.what(), "no setup program filename was given");
        EXPECT_TRUE(e.fields().empty());
        // A second time: the message again, but no fields any more.
        FLOG_ERROR(logger) << "again: " << e;
    }
    ASSERT_EQ(entries.size(), 2u);
    const captured_entry &first = entries[0];
    EXPECT_EQ(first.message, "no setup program filename was given");
    EXPECT_EQ(first.file, "libs/libzentobase/tests/flog_exception_test.cpp");
    EXPECT_EQ(first.level, flog::level::error);
    // The first "func" names the catch site, where the entry was made; the second one and "obj"
    // come from the exception and name the throw site.
    EXPECT_EQ(pairs(first.fields), (kv{{"func", "FlogException_CatchSiteLogsMessageThrowSiteAndFieldsOnce_Test::TestBody"},
                                                        {"func", "{anonymous}::Thrower::fail"},
                                                        {"obj", flog::testing::debug_object_text(&thrower)}}));
    EXPECT_NE(first.value("obj")->find(", name = thrower"), std::string::npos);

    const captured_entry &second = entries[1];
    EXPECT_EQ(second.message, "again: no setup program filename was given");
    // Only the entry's own "func" is left, because the first logging emptied the exception.
    EXPECT_EQ(second.fields.size(), 1u);
}

// The entry takes its line, 7, from the exception even though there is no file to go with it. The
// exception's fields come in where it is inserted: the catch site's "func" at 0, "before" at 1,
// the thrower's "func" at 2.
TEST(FlogException, NullFileIsLoggedAsUnknown)
{
    std::vector<captured_entry> entries;
    flog::logger logger;
    logger.add_hook(std::make_unique<capture_hook>(entries));
    flog::exception e(nullptr, 7, "thrower", "m");
    FLOG_ERROR(logger) << flog::field("before", 1) << e;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].file, "unknown");
    EXPECT_EQ(entries[0].line, 7);
    EXPECT_EQ(pairs(entries[0].fields).at(1), (std::pair<std::string, std::string>{"before", "1"}));
    EXPECT_EQ(pairs(entries[0].fields).at(2), (std::pair<std::string, std::string>{"func", "thrower"}));
}
