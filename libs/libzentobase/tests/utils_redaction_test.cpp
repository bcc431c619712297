#include "platform/account.h"
#include "test_support/known_credentials.h"
#include "utils/build_identity.h"
#include "utils/detail/redaction_rules.h"
#include "utils/redaction.h"
#include "utils_test_print.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>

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

class UtilsRedactTokens : public ::testing::TestWithParam<list_case> {};

TEST_P(UtilsRedactTokens, HidesEveryTokenValue)
{
    EXPECT_EQ(utils::redactTokens(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UtilsRedactTokens,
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
        list_case{"every parameter of a query", {"user=bob&password=p1&token=p2"}, {"user=bob&password=...&token=..."}},
        list_case{"credentials in a URL", {"https://alice:p1@example.com/x", "ftp://p2@h/", "https://h/a@b"},
                  {"https://...@example.com/x", "ftp://...@h/", "https://h/a@b"}},
        list_case{"JSON web token under any name",
                  {"--auth=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl", "x eyJa.eyJb. y"},
                  {"--auth=...", "x ... y"}},
        list_case{"ordinary options and paths stay readable",
                  {"--config=/srv/secrets/app.ini", "--design=flat", "--keyboard=de", R"(C:\ProgramData\Cookies\x)"},
                  {"--config=/srv/secrets/app.ini", "--design=flat", "--keyboard=de", R"(C:\ProgramData\Cookies\x)"}},
        list_case{"a secret word that ends the name names a secret", {"--cookie-jar=/tmp/c", "--session=restore"},
                  {"--cookie-jar=/tmp/c", "--session=..."}},
        list_case{"empty list", {}, {}},
        list_case{"empty argument", {""}, {""}}));

// The earliest key in the argument decides, whatever the order of the list:
// a later one would leave the values before it in clear.
TEST(UtilsRedactToken, TheEarliestKeyDecides)
{
    const QStringList keys{"secret", "token"};
    EXPECT_EQ(utils::redactToken("--token=1,secret=2", keys), "--token=...");
    EXPECT_EQ(utils::redactToken("--SECRET=1", keys), "--SECRET=...");
    EXPECT_EQ(utils::redactToken("--token=1", keys), "--token=...");
    EXPECT_EQ(utils::redactToken("--token=1", {}), "--token=1");
}

// One kind of secret: arguments that carry it and what is logged of them, and
// look-alikes of the same kind that stay readable, each on its own.
struct shape_case {
    const char *kind;
    QStringList arguments;
    QStringList expected;
    QStringList lookAlikes;
};

void PrintTo(const shape_case &c, std::ostream *out)
{
    *out << c.kind;
}

class UtilsSecretShapes : public ::testing::TestWithParam<shape_case> {};

TEST_P(UtilsSecretShapes, HidesTheValueAndSparesTheLookAlikes)
{
    EXPECT_EQ(utils::redactTokens(GetParam().arguments), GetParam().expected);
    for (const QString &lookAlike : GetParam().lookAlikes) {
        EXPECT_EQ(utils::redactTokens({lookAlike}), QStringList{lookAlike});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UtilsSecretShapes,
    ::testing::Values(
        shape_case{"secret words inside longer names",
                   {"--secret-key=s1", "AWS_SECRET_ACCESS_KEY=s2", "secretKey=s3", "private_key=s4", "access_key:s5",
                    "--refresh-token=s6", "DB_PASSWORD=s7", "X-Api-Key: s8", "clientSecret=s9",
                    "SharedAccessKey=s10", "Private Key: s11", "api key = s12", "PGPASSWORD=s13", "myapi-key=s14",
                    "xcookie=s15", "mytokens=s16"},
                   {"--secret-key=...", "AWS_SECRET_ACCESS_KEY=...", "secretKey=...", "private_key=...",
                    "access_key:...", "--refresh-token=...", "DB_PASSWORD=...", "X-Api-Key:...", "clientSecret=...",
                    "SharedAccessKey=...", "Private Key:...", "api key =...", "PGPASSWORD=...", "myapi-key=...",
                    "xcookie=...", "mytokens=..."},
                   {"--tokenizer=fast", "tokenizer.json", R"(C:\Tokens\app.exe)", "--tokenfile=/tmp/t", "--keyboard=de",
                    "monkey=1", "passage=3", "author=ana", "--key=name", "--public-key=/etc/k.pub", "--bypass=1",
                    "--compass=north", "--oauth-provider=google", "--keyring=login", "--hotkey=F5", "--passes=3",
                    "--secretary=bob", "--sessions-dir=/var/s", "/srv/secrets/app.ini", "--design=flat"}},
        shape_case{"other names",
                   {"--pwd=p1", "--pass=p2", "credentials=p3", "--auth=p4", "session=p5", "PHPSESSID=p6", "SSHPASS=p7",
                    "MYSQL_PWD=p8", "JSESSIONID=p9", "--creds=p10", "Cookie: a=p11; b=p12", "sig=p13",
                    "--passphrase p14"},
                   {"--pwd=...", "--pass=...", "credentials=...", "--auth=...", "session=...", "PHPSESSID=...",
                    "SSHPASS=...", "MYSQL_PWD=...", "JSESSIONID=...", "--creds=...", "Cookie:...", "sig=...",
                    "--passphrase ..."},
                   {"--code=1", "--authors=ana", "--compass", "--signal=TERM"}},
        shape_case{"key and code in a URL query",
                   {"https://h/cb?key=q1", "https://h/cb?state=1&code=q2&x=2", "corventa://open#access_token=q3&ttl=60",
                    "https://h/?code= secretKey: q4", "https://h/#--token secretKey: q5", "?code=password q6"},
                   {"https://h/cb?key=...", "https://h/cb?state=1&code=...&x=2", "corventa://open#access_token=...&ttl=60",
                    "https://h/?code=... secretKey:...", "https://h/#--token secretKey:...", "?code=... ..."},
                   {"https://h/?keyword=x&codec=h264", "https://h/?monkey=1", "https://h/key=1"}},
        shape_case{"JSON members",
                   {R"({"password":"hunter2"})", R"({"user":"ana","client_secret":"c1","n":1})",
                    R"({"token": 12345, "x": true})", R"({"credentials":{"user":"a","pw":"b"},"v":2})",
                    R"(--json={\"apiKey\":\"k1\",\"v\":1})", R"({'password': 'p w'})", R"({"pass":"a\"b"})"},
                   {R"({"password":"..."})", R"({"user":"ana","client_secret":"...","n":1})",
                    R"({"token":..., "x": true})", R"({"credentials":...,"v":2})",
                    R"(--json={\"apiKey\":\"...\",\"v\":1})", R"({'password': '...'})", R"({"pass":"..."})"},
                   {R"({"tokenizer":"fast"})", R"({"author":"ana","passage":"x"})", R"({"key":"value"})",
                    R"({"monkey":"x","keyboard":"de"})"}},
        shape_case{"percent-encoded",
                   {"password%3Dhunter2", "--data=%7B%22password%22%3A%22pw%22%7D", "https%3A%2F%2Fana%3Apw%40host%2Fx",
                    "redirect=https%3A%2F%2Fh%2Fcb%3Fcode%3Dq1%26state%3D1", "token%253Dtwice",
                    "Authorization%3A%20Bearer%20abc.def", "--x=secret%20w1"},
                   {"password%3D...", "--data=%7B%22password%22%3A%22...%22%7D", "https%3A%2F%2F...%40host%2Fx",
                    "redirect=https%3A%2F%2Fh%2Fcb%3Fcode%3D...%26state%3D1", "token%253D...",
                    "Authorization%3A...", "--x=secret%20..."},
                   {"--title=50%25%20off", "tokenizer%3Dfast", "--path=C%3A%5CTokens%5Capp.exe", "%zz%3", "100%"}},
        shape_case{"tokens known by their prefix",
                   {"ghp_u8jzPde0IgxLd6GncfBAepfJBd0Kh8oOOL8d", "x=gho_KLzdocJ2isAjIhKtJ0RlgLKOmxgJTeKdNnFR",
                    "ghu_IBXuDL7DxtpYlSXpfKtHF4vUCsMehGAkWvj7,ghs_FAc9QeWJKY40uvSwMFLZDe1f8rESQedUStPK",
                    "(ghr_R0CsTy4Qwb8DwkNhFdnXsiVpzz63FfkCzJr4)",
                    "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",
                    "--gitlab=glpat-xNbe3nNyjOq9wMxEhh2F", "xoxb-77741215472-8038528084148-x6kwXoIIXGvOoNZYW2mZp0zV",
                    "xoxp-1-2-abcdefghij", "xoxa-2-abcdefghijk", "xoxr-abcdefghij1", "xoxs-abcdefghij2",
                    "--openai sk-ZomHFwUbbYrEqmSM9wCZ7Uw9xfogoEmvnEN5N1aE6PwZPf1Q",
                    "sk-proj-h6yYTWmE4lBYOvfZ8UzDzV8fUkkibjL5DZPjN0ME_Q7wjJJibaZUPgHV7iB3m", "id=AKIANBQNS6PUQ80IDW37;",
                    "ASIA06I8J76B2LAJLJ4H", "https://maps?k=AIzahP9nhFyJfm5di4PzJ59FHz5r1pY4OjE2jBM&z=3"},
                   {"...", "x=...", "...,...", "(...)", "...", "--gitlab=...", "...", "...", "...", "...", "...",
                    "--openai ...", "...", "id=...;", "...", "https://maps?k=...&z=3"},
                   {"--lang=sk-SK", "ghp_short", "AKIAshort", "AKIANBQNS6PUQ80IDW37X", "--skin=dark",
                    "sk-this-is-only-a-long-option-name", "--disk-size=sk-12", "xoxb", "AIza", "maghp_u8jzPde0IgxLd6GncfB"}},
        shape_case{"Basic and Bearer",
                   {"Basic YW5hOmh1bnRlcjI=", "--header=X: basic c3ZjOnBAc3MgdzByZCE=", "Bearer abc.def-1",
                    "Bearer%20xyz", "--auth-header=Authorization: Bearer t1"},
                   {"Basic ...", "--header=X: basic ...", "Bearer ...", "Bearer%20...", "--auth-header=..."},
                   {"--mode=Basic settings", "--plan=basic", "basic", "Basic YW5h"}},
        shape_case{"PEM private keys",
                   {"-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIB\n-----END RSA PRIVATE KEY-----",
                    "--cert=-----BEGIN PRIVATE KEY-----MIIBVgIB", "-----BEGIN OPENSSH PRIVATE KEY-----b3Bl-----END OPENSSH PRIVATE KEY-----",
                    "-----BEGIN%20EC%20PRIVATE%20KEY-----MHcC-----END%20EC%20PRIVATE%20KEY-----",
                    "-----BEGIN RSA --password=p1 PRIVATE KEY-----"},
                   {"-----BEGIN RSA PRIVATE KEY-----...-----END RSA PRIVATE KEY-----",
                    "--cert=-----BEGIN PRIVATE KEY-----...", "-----BEGIN OPENSSH PRIVATE KEY-----...-----END OPENSSH PRIVATE KEY-----",
                    "-----BEGIN%20EC%20PRIVATE%20KEY-----...-----END%20EC%20PRIVATE%20KEY-----",
                    "-----BEGIN RSA --password=..."},
                   {"-----BEGIN CERTIFICATE-----MIIC-----END CERTIFICATE-----",
                    "-----BEGIN PUBLIC KEY-----MFkw-----END PUBLIC KEY-----", "-----BEGIN "}},
        shape_case{"URL credentials",
                   {"ana:pw@db.local:5432", "--db=admin:s3cret@10.0.0.2", "https://ana:pa/ss@host/x",
                    "https://ana:p#w@host", "https://ana:p@ss@host/x?m=a@b", "postgres://u:p?w@h/db",
                    "ftp://t0k@h/", "--proxy=user:p@ss@proxy:3128", "\"svc:pw2@h\""},
                   {"...@db.local:5432", "--db=...@10.0.0.2", "https://...@host/x", "https://...@host",
                    "https://...@host/x?m=a@b", "postgres://...@h/db", "ftp://...@h/", "--proxy=...@proxy:3128",
                    "\"...@h\""},
                   {"https://h/a@b", "https://h/x?to=a@b", "ana@example.com", "git@github.com:org/repo.git",
                    R"(C:\data\a@b)", "C:/data/a@b.txt", "--listen=0.0.0.0:8080", "12:30", "a:b@", "https://@h"}},
        shape_case{"names that end in a key word",
                   {"AZURE_STORAGE_KEY=k1", "DEPLOY_KEY=k2", "NUGET_KEY=k3", "ALGOLIA_ADMIN_KEY=k4", "GITHUB_PAT=k5",
                    "API_TKN=k6", "SERVICE_PASS=k7", "SONAR_LOGIN=k8", "DB_PWD=k9", "SLACK_WEBHOOK_URL=k10",
                    "--deploy-key", "k11", "Password_Hash=k12"},
                   {"AZURE_STORAGE_KEY=...", "DEPLOY_KEY=...", "NUGET_KEY=...", "ALGOLIA_ADMIN_KEY=...", "GITHUB_PAT=...",
                    "API_TKN=...", "SERVICE_PASS=...", "SONAR_LOGIN=...", "DB_PWD=...", "SLACK_WEBHOOK_URL=...",
                    "--deploy-key...", "...", "Password_Hash=..."},
                   {"--key=name", "--keys=a,b", "--keyboard=de", "--monkey=1", "hotkey=F5", "--public-key=/etc/k.pub",
                    "--login=ana", "--sort-key=date", "--pass-through=1", "--webhook-timeout=5"}},
        shape_case{"secrets in other notations",
                   {"<Password>hunter2</Password>", "<add key=\"x\"><ClientSecret>c1</ClientSecret>",
                    "$p = ConvertTo-SecureString 'Pa55 w0rd!' -AsPlainText -Force",
                    "ConvertTo-SecureString -String \"s2\" -AsPlainText", "db.example.com:5432:app:svc:pgpw1",
                    "*:*:*:postgres:pgpw2", "ldap://dc1/dc=corp??sub?(cn=*)?bindname=cn%3Dsvc,X-BINDPW=ldpw1",
                    "ldaps://dc1/?bindpw=ldpw2&x=1", "123456789:AAFC9Fz0p8ltrUSGumdv8mbyJT49XkL2AGc"},
                   {"<Password>...</Password>", "<add key=\"x\"><ClientSecret>...</ClientSecret>",
                    "$p = ConvertTo-SecureString '...' -AsPlainText -Force",
                    "ConvertTo-SecureString -String \"...\" -AsPlainText", "db.example.com:5432:app:svc:...",
                    "*:*:*:postgres:...", "ldap://dc1/dc=corp??sub?(cn=*)?bindname=cn%3Dsvc,X-BINDPW=...",
                    "ldaps://dc1/?bindpw=...&x=1", "..."},
                   {"<Username>ana</Username>", "12:30:00:00:01", "host:5432:db", "<Key>F5</Key>", "10:15"}},
        shape_case{"private keys of every kind",
                   {"-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: 1\n\nlQOYBF\n=ab12\n-----END PGP PRIVATE KEY BLOCK-----",
                    "-----BEGIN ENCRYPTED PRIVATE KEY-----MIIFH-----END ENCRYPTED PRIVATE KEY-----",
                    "-----BEGIN DSA PRIVATE KEY-----\nMIIBuw\n-----END DSA PRIVATE KEY-----",
                    "PuTTY-User-Key-File-3: ssh-ed25519\nPublic-Lines: 2\nAAAAC3\nPrivate-Lines: 1\nAAAAIG\nPrivate-MAC: 1a"},
                   {"-----BEGIN PGP PRIVATE KEY BLOCK-----...-----END PGP PRIVATE KEY BLOCK-----",
                    "-----BEGIN ENCRYPTED PRIVATE KEY-----...-----END ENCRYPTED PRIVATE KEY-----",
                    "-----BEGIN DSA PRIVATE KEY-----...-----END DSA PRIVATE KEY-----",
                    "PuTTY-User-Key-File-3: ssh-ed25519\nPublic-Lines: 2\nAAAAC3\nPrivate-Lines:..."},
                   {"-----BEGIN PGP PUBLIC KEY BLOCK-----\nmQEN\n-----END PGP PUBLIC KEY BLOCK-----"}},
        // A secret word qualified into a setting, a negated flag, a path or a
        // file name: the value stays, and so does the next argument.
        shape_case{"settings, paths and file names that only name secrets",
                   {"/opt/KeePass/KeePass.exe", "v1", "/opt/1Password/1password", "v2", "passwords.txt", "v3",
                    "signature-2024.bin", "v4", "--no-password", "v5", R"(C:\Tools\token)", "v6", "--max-tokens",
                    "v7"},
                   {"/opt/KeePass/KeePass.exe", "v1", "/opt/1Password/1password", "v2", "passwords.txt", "v3",
                    "signature-2024.bin", "v4", "--no-password", "v5", R"(C:\Tools\token)", "v6", "--max-tokens",
                    "v7"},
                   {"--max-tokens=4096", "--tokens-per-second=20", "--session-timeout=30", "--password-policy=strong",
                    "--signature-algorithm=ed25519", "--auth-provider=github", "--grant-type=authorization_code",
                    "--mode=bearer", "--password-store=basic", "--cookie-jar=cookies.txt", "--token-file=/run/t",
                    "--min-password-length=12", "--passwords-dir=/srv/p"}},
        shape_case{"values as the next argument",
                   {"--password", "=", "v1", "--secret-key", ":", "v2", "--api-key", "v3", "password%3D", "v4", "--pass",
                    "v5", "after"},
                   {"--password...", "=", "...", "--secret-key...", ":", "...", "--api-key...", "...", "password%3D...",
                    "...", "--pass...", "...", "after"},
                   {"--tokenizer", "--keyboard", "=", "--key"}}),
    [](const ::testing::TestParamInfo<shape_case> &param) {
        std::string name;
        for (const char c : std::string_view(param.param.kind)) {
            if (std::isalnum(static_cast<unsigned char>(c))) {
                name += c;
            }
        }
        return name;
    });

// Every credential of the shared table, whatever option carries it.
TEST(UtilsRedactTokens, HidesEveryKnownCredentialWhereverItStands)
{
    std::vector<std::pair<std::string, std::string>> credentials;
    for (const test_support::known_credential &c : test_support::knownCredentials) {
        credentials.emplace_back(std::string(c.value), std::string(c.secret.empty() ? c.value : c.secret));
    }
    for (const char *label : {"RSA PRIVATE KEY", "OPENSSH PRIVATE KEY", "EC PRIVATE KEY", "PRIVATE KEY"}) {
        const std::string armour = std::string("-----BEGIN ") + label + "-----\n";
        credentials.emplace_back(armour + std::string(test_support::pemBody) + "\n-----END " + label + "-----",
                                 std::string(test_support::pemBody.substr(0, 40)));
    }
    for (const auto &[credential, secret] : credentials) {
        const QString value = QString::fromStdString(credential);
        for (const QString &argument : {value, "--opt=" + value, "--x " + value, "{\"v\":\"" + value + "\"}",
                                        "run(" + value + ")", "%22" + QString::fromLatin1(QUrl::toPercentEncoding(value))}) {
            const QString logged = utils::redactTokens({argument}).constFirst();
            EXPECT_FALSE(logged.contains(QString::fromStdString(secret))) << logged.toStdString();
            EXPECT_FALSE(utils::redactValue(argument).contains(QString::fromStdString(secret)));
        }
    }
}

// Every hiding rule proven alone: its examples are hidden by the rule by
// itself and by the whole filter, wherever a logged value comes from, and its
// look-alikes stay as they are.

// An example's text with this user's home folder put in.
QString exampleText(std::string_view text)
{
    const QString home = QDir::homePath();
    return QString::fromUtf8(text.data(), qsizetype(text.size()))
        .replace(QStringLiteral("{home-name}"), home.section(u'/', -1))
        .replace(QStringLiteral("{home}"), home);
}

QStringList argumentsOf(const test_support::rule_arguments &given)
{
    QStringList arguments;
    for (const std::string_view argument : given) {
        if (argument.empty()) {
            break;
        }
        arguments.append(exampleText(argument));
    }
    return arguments;
}

std::vector<std::string> ruleIds()
{
    std::vector<std::string> ids;
    for (const utils::detail::rule_description &rule : utils::detail::redactionRules()) {
        ids.push_back(rule.id);
    }
    return ids;
}

// The account's names from the environment, made up for the examples of the
// user-name rules, and given back afterwards.
class UtilsRedactionRule : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        for (const char *variable : accountVariables) {
            m_saved.push_back(qgetenv(variable));
            qputenv(variable, "zoe_keller");
        }
    }

    void TearDown() override
    {
        for (std::size_t i = 0; i < std::size(accountVariables); ++i) {
            qputenv(accountVariables[i], m_saved[i]);
        }
    }

private:
    static constexpr const char *accountVariables[] = {"USER", "USERNAME", "LOGNAME"};
    std::vector<QByteArray> m_saved;
};

// The rows of a table of examples or look-alikes that belong to one rule.
template <class Row, std::size_t n>
std::vector<const Row *> rowsOf(const Row (&table)[n], const std::string &id)
{
    std::vector<const Row *> rows;
    for (const Row &row : table) {
        if (row.rule == id) {
            rows.push_back(&row);
        }
    }
    return rows;
}

TEST_P(UtilsRedactionRule, HidesItsExamplesAloneAndSparesItsLookAlikes)
{
    const std::string &id = GetParam();
    const utils::detail::rule_choice alone(id);
    const std::vector<utils::detail::rule_description> rules = utils::detail::redactionRules();
    const bool userName = std::ranges::any_of(rules, [&id](const utils::detail::rule_description &rule) {
        return rule.id == id && rule.kind == utils::detail::rule_kind::user_name;
    });
    // The rule by itself, in its own filter.
    const auto byItselfOf = [&](const QStringList &arguments) {
        if (!userName) {
            return utils::detail::redactSecrets(arguments, alone);
        }
        QStringList hidden;
        for (const QString &argument : arguments) {
            hidden.append(utils::detail::anonymizeUserNames(argument, alone));
        }
        return hidden;
    };
    const auto examples = rowsOf(test_support::ruleExamples, id);
    EXPECT_FALSE(examples.empty()) << id << " has no example";
    for (const test_support::rule_example *example : examples) {
        const QStringList arguments = argumentsOf(example->arguments);
        const QString secret = exampleText(example->secret);
        const auto leaks = [&secret](const QStringList &logged) { return logged.join(u'\x1f').contains(secret); };
        const std::string shown = arguments.join(u' ').toStdString();
        const QStringList byItself = byItselfOf(arguments);
        EXPECT_FALSE(leaks(byItself)) << id << " alone leaves " << shown << " readable: "
                                      << byItself.join(u' ').toStdString();
        // The relaunch arguments and the setup's arguments are logged as lists.
        EXPECT_FALSE(leaks(utils::redactArguments(arguments))) << id << " in a list: " << shown;
        // The setup path and the launch id are single values.
        if (arguments.size() == 1) {
            EXPECT_FALSE(leaks({utils::redactValue(arguments.constFirst())})) << id << " as a value: " << shown;
        }
    }
    const auto lookAlikes = rowsOf(test_support::ruleLookAlikes, id);
    EXPECT_FALSE(lookAlikes.empty()) << id << " has no look-alike";
    for (const test_support::rule_look_alike *lookAlike : lookAlikes) {
        const QStringList arguments = argumentsOf(lookAlike->arguments);
        EXPECT_EQ(byItselfOf(arguments), arguments) << id << " alone";
        EXPECT_EQ(utils::redactArguments(arguments), arguments) << id;
        for (const QString &argument : arguments) {
            EXPECT_EQ(utils::redactValue(argument), argument) << id;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UtilsRedactionRule, ::testing::ValuesIn(ruleIds()),
                         [](const ::testing::TestParamInfo<std::string> &param) {
                             std::string name = param.param;
                             std::ranges::replace(name, '-', '_');
                             return name;
                         });

TEST(UtilsRedactionRules, EveryExampleNamesARuleAndEveryRuleIsDescribedOnce)
{
    const std::vector<std::string> ids = ruleIds();
    const std::set<std::string> known(ids.begin(), ids.end());
    EXPECT_EQ(known.size(), ids.size()) << "an id is given twice";
    for (const test_support::rule_example &example : test_support::ruleExamples) {
        EXPECT_TRUE(known.count(std::string(example.rule))) << "an example names no rule: " << example.rule;
    }
    for (const test_support::rule_look_alike &lookAlike : test_support::ruleLookAlikes) {
        EXPECT_TRUE(known.count(std::string(lookAlike.rule))) << "a look-alike names no rule: " << lookAlike.rule;
    }
    for (const utils::detail::rule_description &rule : utils::detail::redactionRules()) {
        EXPECT_FALSE(rule.hides.empty()) << rule.id;
        EXPECT_FALSE(rule.source.empty()) << rule.id;
    }
}

// The guide's tables of hiding rules, row by row: "| `id` | hidden | source |".
std::map<std::string, std::pair<std::string, std::string>> guideRules()
{
    QFile file(QDir(QStringLiteral(CORVENTA_SOURCE_DIR)).filePath(QStringLiteral("docs/integration.md")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const QString header = QStringLiteral("\n| rule | hidden | source |\n|---|---|---|\n");
    EXPECT_TRUE(text.contains(header)) << "the guide has no table of hiding rules";
    std::map<std::string, std::pair<std::string, std::string>> rows;
    for (qsizetype start = text.indexOf(header); start >= 0; start = text.indexOf(header, start + 1)) {
        for (const QString &line : text.sliced(start + header.size()).split(u'\n')) {
            if (!line.startsWith(u'|')) {
                break;
            }
            // Cells are split at " | ", which no cell holds.
            const QStringList cells = line.sliced(2, line.size() - 4).split(QStringLiteral(" | "));
            EXPECT_EQ(cells.size(), 3) << line.toStdString();
            if (cells.size() == 3 && cells[0].startsWith(u'`') && cells[0].endsWith(u'`')) {
                rows[cells[0].sliced(1, cells[0].size() - 2).toStdString()] = {cells[1].toStdString(),
                                                                                 cells[2].toStdString()};
            }
        }
    }
    return rows;
}

TEST(UtilsRedactionRules, TheGuideListsEveryRuleAsItIs)
{
    const auto rows = guideRules();
    const std::vector<utils::detail::rule_description> rules = utils::detail::redactionRules();
    for (const utils::detail::rule_description &rule : rules) {
        const auto row = rows.find(rule.id);
        if (row == rows.end()) {
            ADD_FAILURE() << "the guide lacks the rule " << rule.id << ":\n| `" << rule.id << "` | " << rule.hides
                          << " | " << rule.source << " |";
            continue;
        }
        EXPECT_EQ(row->second.first, rule.hides) << "the guide's row of " << rule.id;
        EXPECT_EQ(row->second.second, rule.source) << "the guide's row of " << rule.id;
    }
    for (const auto &[id, row] : rows) {
        EXPECT_TRUE(std::ranges::any_of(rules, [&id](const auto &rule) { return rule.id == id; }))
            << "the guide lists a rule that the filter does not have: " << id;
    }
}

class UtilsAnonymizeUserPath : public ::testing::TestWithParam<path_case> {};

TEST_P(UtilsAnonymizeUserPath, HidesTheUserName)
{
    EXPECT_EQ(utils::anonymizeUserPath(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UtilsAnonymizeUserPath,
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
        path_case{"percent-encoded", "C:%5CUsers%5Cana%5Cx --u=file:%2F%2F%2Fhome%2Fbob%2Fy %255CUsers%255Ccarol",
                  "C:%5CUsers%5C...%5Cx --u=file:%2F%2F%2Fhome%2F...%2Fy %255CUsers%255C..."},
        path_case{"Documents and Settings", R"(C:\Documents and Settings\ana\x c:/documents and settings/bob)",
                  R"(C:\Documents and Settings\...\x c:/documents and settings/...)"},
        path_case{"another user's home in a shell's spelling", "~ana/x --dir=~bob \"~carol\\y\"",
                  "~.../x --dir=~... \"~...\\y\""},
        path_case{"own home and short names in a shell's spelling", R"(~/x C:\PROGRA~1\x a~b/c ~)",
                  R"(~/x C:\PROGRA~1\x a~b/c ~)"},
        path_case{"other home roots", "/home2/ana/x /nfs/homes/bob/y /export/home/dan/z /volume1/homes/carol",
                  "/home2/.../x /nfs/homes/.../y /export/home/.../z /volume1/homes/..."},
        path_case{"AFS", "/afs/cern.ch/user/a/ana/x /afs/ir.stanford.edu/user/bob", "/afs/cern.ch/user/.../x /afs/ir.stanford.edu/user/..."},
        path_case{"home, profile and redirected-folder shares",
                  R"(\\fs01\homes\ana\x \\fs01\profiles$\bob.V6 \\fs01\RedirectedFolders$\carol\Documents smb://nas/homes/eve/x)",
                  R"(\\fs01\homes\...\x \\fs01\profiles$\... \\fs01\RedirectedFolders$\...\Documents smb://nas/homes/.../x)"},
        path_case{"shares of other folders", R"(\\fs01\builds\ana\x //cdn/assets/bob)", R"(\\fs01\builds\ana\x //cdn/assets/bob)"},
        path_case{"German profile folder", R"(C:\Dokumente und Einstellungen\ana\x)",
                  R"(C:\Dokumente und Einstellungen\...\x)"},
        path_case{"e-mail addresses", "--mail=ana.smith+x@example.com to:bob@mail.example.org",
                  "--mail=...@example.com to:...@mail.example.org"},
        path_case{"no e-mail addresses", "pkg@1.2.3 @scope/pkg user@localhost a@b.c", "pkg@1.2.3 @scope/pkg user@localhost a@b.c"},
        path_case{"long form of a profile share", R"(\\?\UNC\fs01\profiles$\ana\x)", R"(\\?\UNC\fs01\profiles$\...\x)"},
        path_case{"web addresses below users", "https://api.example.com/users/42 wss://h/home/x",
                  "https://api.example.com/users/42 wss://h/home/x"},
        path_case{"image variants named with @", "icon@2x.png logo@1.5x.webp logo@dark.svg",
                  "icon@2x.png logo@1.5x.webp logo@dark.svg"},
        path_case{"no user folder", "/opt/corventa/bin", "/opt/corventa/bin"},
        path_case{"empty", "", ""}));

// Arguments as long as a command line can hold, made of one shape repeated: no
// search goes over the rest of the argument again for every repetition. What
// fails here when one does is the test's time limit.
TEST(UtilsRedaction, LongRepetitiveArgumentsEndAndStayHidden)
{
    const auto repeated = [](const char *piece, int times) { return QString::fromLatin1(piece).repeated(times); };
    constexpr int megabytes2 = 2 * 1024 * 1024;
    const QStringList arguments{repeated("a:", megabytes2 / 2) + "@h",
                                repeated("://", megabytes2 / 3) + "@h",
                                repeated("@", megabytes2),
                                repeated("%25", megabytes2 / 3) + "token%3Dv2",
                                repeated("sk-", 40000),
                                repeated("token-", 20000) + "=v1",
                                repeated("?token=", 20000),
                                repeated("{'token':a", 12000),
                                repeated("{\"token\":{", 12000),
                                repeated("-----BEGIN PRIVATE KEY-----", 5000),
                                repeated("basic ", 20000),
                                repeated("eyJ.", 30000),
                                repeated("ConvertTo-SecureString '", 20000),
                                repeated("<Password>", 20000),
                                repeated("//fs/homes/", 20000),
                                repeated("/afs/c/user/", 20000),
                                repeated("x@y.com", 20000),
                                repeated("hooks.slack.com/services/", 20000),
                                repeated("Users\\", 20000) + repeated("~a", 20000),
                                repeated("x/y@z/", 100000),
                                repeated("psexec -p -pw /token -u ", 20000),
                                repeated("<add key=\"Password\" value=\"", 20000),
                                repeated("aB", megabytes2 / 2) + "Password=v3"};
    const QStringList redacted = utils::redactTokens(arguments);
    ASSERT_EQ(redacted.size(), arguments.size());
    EXPECT_TRUE(redacted[5].endsWith("=..."));
    EXPECT_FALSE(redacted[3].contains("v2"));
    EXPECT_FALSE(redacted.last().contains("v3"));
    EXPECT_EQ(utils::anonymizeUserPaths(redacted).size(), arguments.size());
}

// A home folder outside /home and Users still names the user.
TEST(UtilsAnonymizeUserPath, HidesTheOwnHomeFolderNameWhereverItLies)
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

// The account's home folder comes from the system's records: HOME pointing
// elsewhere neither changes it nor lets its name through.
TEST(UtilsAnonymizeUserPath, HidesTheAccountsHomeFolderNameWhenHomePointsElsewhere)
{
    const QString account =
        QDir::fromNativeSeparators(QString::fromStdString(platform::account_home_folder().value_or(std::string())));
    ASSERT_TRUE(QDir::isAbsolutePath(account)) << account.toStdString();
    const QByteArray saved = qgetenv("HOME");
    const QByteArray savedProfile = qgetenv("USERPROFILE");
    qputenv("HOME", "/srv/elsewhere/x");
    qputenv("USERPROFILE", "C:\\elsewhere\\x");
    const std::string again = platform::account_home_folder().value_or(std::string());
    EXPECT_EQ(QDir::fromNativeSeparators(QString::fromStdString(again)), account);
    const QString name = account.section(u'/', -1);
    const QString parent = account.left(account.size() - name.size());
    if (!name.isEmpty()) {
        EXPECT_EQ(utils::anonymizeUserPath(account + "/.config/x"), parent + ".../.config/x");
        EXPECT_EQ(utils::anonymizeUserPath(QDir::toNativeSeparators(account)),
                  QDir::toNativeSeparators(parent + "..."));
    }
    qputenv("HOME", saved);
    qputenv("USERPROFILE", savedProfile);
}

// The account's own name is hidden as a whole word anywhere, unless it is a
// common word, which only a home path hides.
TEST(UtilsAnonymizeUserPath, HidesTheAccountsOwnNameWhereverItStands)
{
    const QStringList variables{"HOME", "USERPROFILE", "USER", "USERNAME", "LOGNAME"};
    std::vector<QByteArray> saved;
    for (const QString &variable : variables) {
        saved.push_back(qgetenv(variable.toLatin1()));
    }
    qputenv("HOME", "/srv/u/alice.smith");
    qputenv("USERPROFILE", "C:\\srv\\alice.smith");
    qputenv("USER", "carol_jones");
    qputenv("USERNAME", "carol_jones");
    qputenv("LOGNAME", "root");
#if !defined(_WIN32)
    // Windows takes the profile folder from the system instead.
    ASSERT_EQ(QDir::homePath().section(u'/', -1), "alice.smith");
    EXPECT_EQ(utils::anonymizeUserPath("--user=alice.smith --owner=ALICE.SMITH /srv/x/alice.smith/y"),
              "--user=... --owner=... /srv/x/.../y");
#endif
    EXPECT_EQ(utils::anonymizeUserPath("run by carol_jones (carol_jones2, alice.smithson)"),
              "run by ... (carol_jones2, alice.smithson)");
    EXPECT_EQ(utils::anonymizeUserPath("--user=root --root=/opt"), "--user=root --root=/opt");
    EXPECT_EQ(utils::anonymizeUserPath("carol_jones-laptop carol_jones_2024.tar"), "...-laptop ..._2024.tar");
    for (qsizetype i = 0; i < variables.size(); ++i) {
        qputenv(variables[i].toLatin1(), saved[std::size_t(i)]);
    }
}

// The names are taken from the environment as it is at each call: a login
// name set meanwhile is hidden, the one it replaced no longer.
TEST(UtilsAnonymizeUserPath, FollowsTheEnvironmentFromCallToCall)
{
    const std::optional<QByteArray> saved =
        qEnvironmentVariableIsSet("USER") ? std::optional(qgetenv("USER")) : std::nullopt;
    qputenv("USER", "carol_jones");
    EXPECT_EQ(utils::anonymizeUserPath("by carol_jones and dave_miller"), "by ... and dave_miller");
    qputenv("USER", "dave_miller");
    EXPECT_EQ(utils::anonymizeUserPath("by carol_jones and dave_miller"), "by carol_jones and ...");
    // Each thread asks the environment for itself.
    QString elsewhere;
    std::thread([&elsewhere] { elsewhere = utils::anonymizeUserPath("by carol_jones and dave_miller"); }).join();
    EXPECT_EQ(elsewhere, "by carol_jones and ...");
    if (saved) {
        qputenv("USER", *saved);
    } else {
        qunsetenv("USER");
    }
    EXPECT_EQ(utils::anonymizeUserPath("by dave_miller"), "by dave_miller");
}

// Single logged values (a setup path, a launch id) pass both filters.
TEST(UtilsRedaction, OneValuePassesBothFilters)
{
    EXPECT_EQ(utils::redactValue("/home/ana/dl/setup.exe?sv=2022&sig=Zm9v"), "/home/.../dl/setup.exe?sv=2022&sig=...");
    EXPECT_EQ(utils::redactValue("run-npm_hViIMTloiODWAnnjzk19iMmmbApegA5uS0il"), "run-...");
    EXPECT_EQ(utils::redactValue("inno"), "inno");
    EXPECT_EQ(utils::redactValue(""), "");
}

TEST(UtilsRedaction, ArgumentListsPassBothFiltersAndKeepTheirShape)
{
    const QStringList arguments{"--token", "s3cret", R"(--config=C:\Users\alice\c.ini)", "/home/alice/x"};
    const QStringList logged = utils::redactArguments(arguments);
    EXPECT_EQ(logged, (QStringList{"--token...", "...", R"(--config=C:\Users\...\c.ini)", "/home/.../x"}));
    EXPECT_EQ(arguments.at(1), "s3cret"); // the input is left alone
    EXPECT_TRUE(utils::anonymizeUserPaths({}).isEmpty());
}

// Written out rather than taken from the settings that the code is built with,
// so that a wrong or lost setting shows: the product's data folder and log file
// names follow these values. The version is the one of the top-level project.
TEST(UtilsBuildIdentity, IsTheProductsOwn)
{
    EXPECT_EQ(utils::environment(), QStringLiteral("production"));
    EXPECT_EQ(utils::productName(), QStringLiteral("corventa"));
    EXPECT_EQ(utils::version(), QStringLiteral(PROJECT_VERSION));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d+\.\d+\.\d+$)")).match(utils::version()).hasMatch())
        << utils::version().toStdString();
}

} // namespace
