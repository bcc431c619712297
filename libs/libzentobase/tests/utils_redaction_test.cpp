#include "utils/build_identity.h"
#include "utils/redaction.h"
#include "utils_test_print.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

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
        list_case{"any letter case", {"--Token=S1", "TOKEN=S2", "--accessToken=S3"},
                  {"--Token=...", "TOKEN=...", "--accessToken=..."}},
        list_case{"key inside a URL", {"corventa://open?refreshToken=S3"}, {"corventa://open?refreshToken=..."}},
        list_case{"name ending in the key", {"--accesstoken=abc"}, {"--accesstoken=..."}},
        list_case{"key followed by letters", {"--tokenfile=/tmp/t"}, {"--tokenf..."}},
        list_case{"second occurrence", {"--token=a,token=b"}, {"--token=..."}},
        list_case{"value as its own argument", {"--token", "s3cret", "--next"}, {"--token...", "...", "--next"}},
        list_case{"key and separator, value as its own argument",
                  {"--token:", "S4", "token:", "S5", "--token=", "S6", "--password=", "S7"},
                  {"--token:...", "...", "token:...", "...", "--token=...", "...", "--password=...", "..."}},
        list_case{"a second key element does not reset the rule", {"--token", "--token", "S11", "visible"},
                  {"--token...", "...", "...", "visible"}},
        list_case{"value that itself ends with the key", {"--token", "mytoken", "S12", "visible"},
                  {"--token...", "...", "...", "visible"}},
        list_case{"last argument ends with the key", {"--user=x", "--token"}, {"--user=x", "--token..."}},
        list_case{"value inline, next argument untouched", {"--token=abc", "def"}, {"--token=...", "def"}},
        list_case{"other secret names",
                  {"--password=p1", "DB_PASSWD:p2", "--passphrase=p3", "--client_secret=p4", "--api-key=p5",
                   "apikey=p6", "API_KEY=p7", "Authorization: Basic p8", "Bearer p9", "--cookie=p10",
                   "sessionid=p11", "SESSION_ID=p12", "--session-id=p13"},
                  {"--password=...", "DB_PASSWD:...", "--passphrase=...", "--client_secret=...", "--api-key=...",
                   "apikey=...", "API_KEY=...", "Authorization:...", "Bearer ...", "--cookie=...", "sessionid=...",
                   "SESSION_ID=...", "--session-id=..."}},
        list_case{"signed URL", {"https://h/f?X-Amz-Signature=p1", "https://h/f?sv=1&sig=p2"},
                  {"https://h/f?X-Amz-Signature=...", "https://h/f?sv=1&sig=..."}},
        list_case{"the earliest secret decides", {"user=bob&password=p1&token=p2"}, {"user=bob&password=..."}},
        list_case{"credentials in a URL", {"https://alice:p1@example.com/x", "ftp://p2@h/", "https://h/a@b"},
                  {"https://...@example.com/x", "ftp://...@h/", "https://h/a@b"}},
        list_case{"JSON web token under any name",
                  {"--auth=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl", "x eyJa.eyJb. y"},
                  {"--auth=...", "x ... y"}},
        list_case{"ordinary options and paths stay readable",
                  {"--config=/srv/secrets/app.ini", "--cookie-jar=/tmp/c", "--design=flat", "--keyboard=de",
                   R"(C:\ProgramData\Cookies\x)", "--session=restore"},
                  {"--config=/srv/secrets/app.ini", "--cookie-jar=/tmp/c", "--design=flat", "--keyboard=de",
                   R"(C:\ProgramData\Cookies\x)", "--session=restore"}},
        list_case{"empty list", {}, {}},
        list_case{"empty argument", {""}, {""}}));

// The earliest key in the argument decides, whatever the order of the list:
// a later one would leave the values before it in clear.
TEST(RedactToken, TheEarliestKeyDecides)
{
    const QStringList keys{"secret", "token"};
    EXPECT_EQ(utils::redactToken("--token=1,secret=2", keys), "--token=...");
    EXPECT_EQ(utils::redactToken("--SECRET=1", keys), "--SECRET=...");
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
        path_case{"lower-case users", R"(c:\users\alice\x)", R"(c:\users\...\x)"},
        path_case{"upper-case users", R"(C:\USERS\bob)", R"(C:\USERS\...)"},
        path_case{"lower-case users with slashes", "C:/users/root/AppData", "C:/users/.../AppData"},
        path_case{"doubled separators", R"(C:\\Users\\alice\\x /home//carol/y)", R"(C:\\Users\\...\\x /home//.../y)"},
        path_case{"capital Home", "/Home/alice/x", "/Home/alice/x"},
        path_case{"Users ending a longer folder name", R"(D:\OldUsers\alice\x)", R"(D:\OldUsers\...\x)"},
        path_case{"backslash then slashes", R"(C:\Users\alice/Documents/x.txt)", R"(C:\Users\...)"},
        path_case{"several paths in one text", R"(--a=C:\Users\bob\a --b=/home/carol/b)",
                  R"(--a=C:\Users\...\a --b=/home/.../b)"},
        path_case{"name outside ASCII", QString::fromUtf8("C:\\Users\\J\u00fcrgen\\x"), R"(C:\Users\...\x)"},
        path_case{"no user folder", "/opt/corventa/bin", "/opt/corventa/bin"},
        path_case{"empty", "", ""}));

// A home folder outside /home and Users still names the user.
TEST(AnonymizeUserPath, HidesTheOwnHomeFolderNameWhereverItLies)
{
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", "/srv/u/alice"); // Windows takes the profile folder instead
    const QString home = QDir::homePath();
    const QString parent = home.left(home.lastIndexOf(u'/'));
    EXPECT_EQ(utils::anonymizeUserPath("--data=" + home + "/.local/share/corventa"),
              "--data=" + parent + "/.../.local/share/corventa");
    EXPECT_EQ(utils::anonymizeUserPath(home), parent + "/...");
    EXPECT_EQ(utils::anonymizeUserPath(QDir::toNativeSeparators(home)), QDir::toNativeSeparators(parent + "/..."));
#if !defined(_WIN32)
    // Windows keeps the profile below Users, where every folder name is hidden.
    EXPECT_EQ(utils::anonymizeUserPath(home + "x/y"), home + "x/y"); // another folder that starts alike
#endif
    qputenv("HOME", saved);
}

TEST(Redaction, ArgumentListsPassBothFiltersAndKeepTheirShape)
{
    const QStringList arguments{"--token", "s3cret", R"(--config=C:\Users\alice\c.ini)", "/home/alice/x"};
    const QStringList logged = utils::anonymizeUserPaths(utils::redactTokens(arguments));
    EXPECT_EQ(logged, (QStringList{"--token...", "...", R"(--config=C:\Users\...\c.ini)", "/home/.../x"}));
    EXPECT_EQ(arguments.at(1), "s3cret"); // the input is left alone
    EXPECT_TRUE(utils::anonymizeUserPaths({}).isEmpty());
}

// Written out rather than taken from the settings that the code is built with,
// so that a wrong or lost setting shows: the product's data folder and log file
// names follow these values. The version is the one of the top-level project.
TEST(BuildIdentity, IsTheProductsOwn)
{
    EXPECT_EQ(utils::environment(), QStringLiteral("production"));
    EXPECT_EQ(utils::productName(), QStringLiteral("corventa"));
    EXPECT_EQ(utils::version(), QStringLiteral(PROJECT_VERSION));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d+\.\d+\.\d+$)")).match(utils::version()).hasMatch())
        << utils::version().toStdString();
}

} // namespace
