#include "utils/build_identity.h"
#include "utils/redaction.h"
#include "utils_test_print.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// One row of a filter's table: what it shows, the input, the expected output.
template <class T>
struct filter_case {
    const char *what;
    T input;
    T expected;
};

template <class T>
void PrintTo(const filter_case<T> &c, std::ostream *out)
{
    *out << c.what;
}

using list_case = filter_case<QStringList>;
using path_case = filter_case<QString>;

class RedactTokens : public ::testing::TestWithParam<list_case> {};

TEST_P(RedactTokens, HidesEveryTokenValue)
{
    EXPECT_EQ(utils::redactTokens(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RedactTokens,
    ::testing::Values(
        list_case{"value after an equals sign", {"--token=abcdef"}, {"--token=..."}},
        list_case{"one-character value", {"--token=a"}, {"--token=..."}},
        list_case{"empty value", {"--token="}, {"--token=..."}},
        list_case{"argument ends with the key", {"--token"}, {"--token..."}},
        list_case{"no key", {"--verbose", "C:/x"}, {"--verbose", "C:/x"}},
        list_case{"other capitalisation", {"--Token=abc", "--TOKEN=abc"}, {"--Token=abc", "--TOKEN=abc"}},
        list_case{"name ending in the key", {"--accesstoken=abc"}, {"--accesstoken=..."}},
        list_case{"key followed by letters", {"--tokenfile=/tmp/t"}, {"--tokenf..."}},
        list_case{"second occurrence", {"--token=a,token=b"}, {"--token=..."}},
        list_case{"value as its own argument", {"--token", "s3cret", "--next"}, {"--token...", "...", "--next"}},
        list_case{"value that itself ends with the key", {"--token", "mytoken", "visible"},
                  {"--token...", "...", "visible"}},
        list_case{"last argument ends with the key", {"--user=x", "--token"}, {"--user=x", "--token..."}},
        list_case{"value inline, next argument untouched", {"--token=abc", "def"}, {"--token=...", "def"}},
        list_case{"empty list", {}, {}},
        list_case{"empty argument", {""}, {""}}));

TEST(RedactToken, TheFirstKeyOfTheListThatOccursDecides)
{
    const QStringList keys{"secret", "token"};
    EXPECT_EQ(utils::redactToken("--token=1,secret=2", keys), "--token=1,secret=...");
    EXPECT_EQ(utils::redactToken("--token=1", keys), "--token=...");
    EXPECT_EQ(utils::redactToken("--token=1", {}), "--token=1");
}

class AnonymizeUserPath : public ::testing::TestWithParam<path_case> {};

TEST_P(AnonymizeUserPath, HidesTheUserName)
{
    EXPECT_EQ(utils::anonymizeUserPath(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnonymizeUserPath,
    ::testing::Values(
        path_case{"backslashes", R"(C:\Users\alice\AppData\Local\x.exe)", R"(C:\Users\...\AppData\Local\x.exe)"},
        path_case{"backslashes, name at the end", R"(C:\Users\alice)", R"(C:\Users\...)"},
        path_case{"backslashes, nothing after Users", R"(C:\Users\)", R"(C:\Users\...)"},
        path_case{"slashes", "C:/Users/alice/AppData/Local", "C:/Users/.../AppData/Local"},
        path_case{"slashes, name at the end", "C:/Users/alice", "C:/Users/..."},
        path_case{"home", "/home/alice/.local/share/corventa", "/home/.../.local/share/corventa"},
        path_case{"home, name at the end", "/home/alice", "/home/..."},
        path_case{"lower-case users", R"(C:\users\alice\x)", R"(C:\users\alice\x)"},
        path_case{"capital Home", "/Home/alice/x", "/Home/alice/x"},
        path_case{"Users ending a longer folder name", R"(D:\OldUsers\alice\x)", R"(D:\OldUsers\...\x)"},
        path_case{"backslash then slashes", R"(C:\Users\alice/Documents/x.txt)", R"(C:\Users\...)"},
        path_case{"several paths in one text", R"(--a=C:\Users\bob\a --b=/home/carol/b)",
                  R"(--a=C:\Users\...\a --b=/home/.../b)"},
        path_case{"name outside ASCII", QString::fromUtf8("C:\\Users\\J\u00fcrgen\\x"), R"(C:\Users\...\x)"},
        path_case{"no user folder", "/opt/corventa/bin", "/opt/corventa/bin"},
        path_case{"empty", "", ""}));

TEST(Redaction, ArgumentListsPassBothFiltersAndKeepTheirShape)
{
    const QStringList arguments{"--token", "s3cret", R"(--config=C:\Users\alice\c.ini)", "/home/alice/x"};
    const QStringList logged = utils::anonymizeUserPaths(utils::redactTokens(arguments));
    EXPECT_EQ(logged, (QStringList{"--token...", "...", R"(--config=C:\Users\...\c.ini)", "/home/.../x"}));
    EXPECT_EQ(arguments.at(1), "s3cret"); // the input is left alone
    EXPECT_TRUE(utils::anonymizeUserPaths({}).isEmpty());
}

TEST(BuildIdentity, AccessorsReturnTheBuildsValues)
{
    EXPECT_EQ(utils::environment(), QStringLiteral(EXPECTED_ENVIRONMENT));
    EXPECT_EQ(utils::productName(), QStringLiteral(EXPECTED_PRODUCT_NAME));
    EXPECT_EQ(utils::version(), QStringLiteral(EXPECTED_VERSION));
    EXPECT_FALSE(utils::productName().isEmpty());
}

} // namespace
