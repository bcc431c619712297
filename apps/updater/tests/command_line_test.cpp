#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Qt::Literals::StringLiterals;
using updater::decodeArguments;
using updater::hasFlag;
using updater::optionValue;
using updater::splitCommandLine;

TEST(CommandLine, DecodesUtf8AndReplacesMalformedBytes)
{
    // ü and a check mark; a stray byte; a cut sequence; an encoded surrogate.
    const std::vector<std::string> raw{"/opt/updater", "", "\xc3\xbc\xe2\x9c\x93", std::string("a\xff") + "b",
                                       "cut\xc3", "\xed\xa0\x80"};
    const QStringList decoded = decodeArguments(raw);
    EXPECT_EQ(decoded, (QStringList{"/opt/updater", "", u"ü✓"_s, u"a\uFFFDb"_s, u"cut\uFFFD"_s,
                                    QString(3, QChar(0xFFFD))}));
}

struct SplitCase {
    QStringList arguments;
    QStringList updaterArguments;
    QStringList relaunchArguments;
};

TEST(CommandLine, SplitsAtTheFirstSeparator)
{
    const std::vector<SplitCase> cases{
        {{}, {}, {}},
        {{"u"}, {"u"}, {}},
        {{"u", "--setup=s"}, {"u", "--setup=s"}, {}},
        {{"u", "--"}, {"u"}, {}},
        {{"u", "--setup=s", "--", "app", "-x"}, {"u", "--setup=s"}, {"app", "-x"}},
        {{"u", "--", "app", "--", "--setup=s"}, {"u"}, {"app", "--", "--setup=s"}},
        {{"u", "---", "-- ", "app"}, {"u", "---", "-- ", "app"}, {}},
        {{"u", "--", "", "--"}, {"u"}, {"", "--"}},
    };
    for (const SplitCase &c : cases) {
        const updater::CommandLine split = splitCommandLine(c.arguments);
        EXPECT_EQ(split.updaterArguments, c.updaterArguments) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(split.relaunchArguments, c.relaunchArguments) << c.arguments.join(u' ').toStdString();
    }
}

struct OptionCase {
    QStringList arguments;
    QStringView name;
    std::optional<QString> value;
};

TEST(CommandLine, TakesTheFirstArgumentThatBeginsWithTheOption)
{
    const std::vector<OptionCase> cases{
        {{"u"}, updater::setupOption, std::nullopt},
        {{"u", "--setup"}, updater::setupOption, u""_s},
        {{"u", "--setup="}, updater::setupOption, u""_s},
        {{"u", "--setup=/opt/setup.exe"}, updater::setupOption, u"/opt/setup.exe"_s},
        {{"u", "--setup=a=b c"}, updater::setupOption, u"a=b c"_s},
        // Any one character separates the name from the value.
        {{"u", "--setup:C:\\setup.exe"}, updater::setupOption, u"C:\\setup.exe"_s},
        {{"u", "--setupfile=x"}, updater::setupOption, u"ile=x"_s},
        {{"u", "--setup=first", "--setup=second"}, updater::setupOption, u"first"_s},
        {{"u", "--setup", "--setup=second"}, updater::setupOption, u""_s},
        {{"u", "--Setup=x", "-setup=x", " --setup=x"}, updater::setupOption, std::nullopt},
        {{"u", "--setup=sëtüp ✓"}, updater::setupOption, u"sëtüp ✓"_s},
        // A separator outside the BMP is one character, two UTF-16 units.
        {{"u", u"--setup\U0001F600x"_s}, updater::setupOption, u"x"_s},
        {{"u", u"--setup=\U0001F600"_s}, updater::setupOption, u"\U0001F600"_s},
        {{"u", "--launchid=abc", "--launchid=def"}, updater::launchIdOption, u"abc"_s},
        {{"u", "--launchid"}, updater::launchIdOption, u""_s},
        {{"u", "--launchid="}, updater::launchIdOption, u""_s},
        {{"u", "--launchidXY"}, updater::launchIdOption, u"Y"_s},
        // A longer option that begins with the name is that option's.
        {{"u", "--setup-arg=/x", "--setup=s"}, updater::setupOption, u"s"_s},
        {{"u", "--setup-arg=/x"}, updater::setupOption, std::nullopt},
        {{"u", "--setup-arg=/x", "--setup-arg=/y"}, updater::setupArgumentOption, u"/x"_s},
        {{"u", "--installer=nsis"}, updater::installerOption, u"nsis"_s},
    };
    for (const OptionCase &c : cases) {
        EXPECT_EQ(optionValue(c.arguments, c.name), c.value) << c.arguments.join(u' ').toStdString();
    }
}

TEST(CommandLine, FlagsMatchOnlyExactly)
{
    EXPECT_TRUE(hasFlag({"u", "--console"}, updater::consoleOption));
    EXPECT_TRUE(hasFlag({"u", "--setup=x", "--debugupdater"}, updater::debugUpdaterOption));
    EXPECT_FALSE(hasFlag({"u", "--Console", "--console=1", "--consoles", "console"}, updater::consoleOption));
    EXPECT_FALSE(hasFlag({"u", "--DebugUpdater", "--debugupdater=1"}, updater::debugUpdaterOption));
}

TEST(CommandLine, RepeatedOptionGivesEveryValueInOrder)
{
    EXPECT_EQ(updater::optionValues({"u", "--setup-arg=/b", "--setup=s", "--setup-arg=", "--setup-arg=/a"},
                                    updater::setupArgumentOption),
              (QStringList{"/b", "", "/a"}));
    EXPECT_TRUE(updater::optionValues({"u", "--setup=s"}, updater::setupArgumentOption).isEmpty());
}

TEST(CommandLine, UnknownArgumentsAreThoseNoOptionClaims)
{
    // The updater's own path is no argument; flags match exactly, value
    // options by their beginning.
    const QStringList arguments{"--unknown-path", "--setup",     "C:\\setup.exe",         "--sha265=ab",
                                "--console=1",    "--console",   "--setupfile=x",          "--setup-arg=/S",
                                "--relaunch-unchanged", "-h",    "--Help",                 "",
                                "-v",             "-",           "--relaunch-unchanged=1", "--sha2561"};
    const updater::UnknownArguments unknown = updater::unknownArguments(arguments);
    // Those meant as an option are told from the rest by their leading "-".
    EXPECT_EQ(unknown.options, (QStringList{"--sha265=ab", "--console=1", "--Help", "-v", "-", "--relaunch-unchanged=1"}));
    EXPECT_EQ(unknown.others, (QStringList{"C:\\setup.exe", ""}));
    const updater::UnknownArguments none = updater::unknownArguments({});
    EXPECT_TRUE(none.options.isEmpty() && none.others.isEmpty());
}

// What reads as an option is refused as one, whatever hides or stands in for
// its dashes; what does not stays an ignored argument.
TEST(CommandLine, LookAlikesOfOptionsAreUnknownOptions)
{
    const QStringList lookAlikes{
        u" --sha256=ab"_s,           // blank
        u"\t--sha256=ab"_s,          // tab
        u"\u00A0--sha256=ab"_s,      // no-break space
        u"\u200B--sha256=ab"_s,      // zero-width space
        u"\uFEFF--sha256=ab"_s,      // byte-order mark
        u"\u2060\u00AD--console"_s,  // word joiner, soft hyphen
        u"\u3000--setup=x"_s,        // ideographic space
        u"\U000E0020--sha256=ab"_s,  // a tag character, beyond the 16-bit range
        u"\u2013sha256=ab"_s,        // en dash
        u"\u2014sha256=ab"_s,        // em dash
        u"\u2212\u2212sha256=ab"_s,  // minus signs
        u"\u2010\u2010sha256=ab"_s,  // hyphens
        u"\u2011-sha256=ab"_s,       // non-breaking hyphen
        u"\u2012-sha256=ab"_s,       // figure dash
        u"\uFE63-sha256=ab"_s,       // small hyphen-minus
        u"\uFF0D\uFF0Dsha256=ab"_s,  // full-width hyphen-minus
        u"\u02D7-sha256=ab"_s,       // modifier letter minus
        u"\u200B\u2013sha256=ab"_s,  // both
        u"\u2014"_s,                 // an autocorrected "--"
    };
    for (const QString &argument : lookAlikes) {
        EXPECT_TRUE(updater::looksLikeOption(argument)) << argument.toStdString();
        EXPECT_EQ(updater::unknownArguments({u"u"_s, argument}).options, QStringList{argument})
            << argument.toStdString();
    }
    const QStringList others{u""_s, u" "_s, u"\u200B"_s, u"C:\\setup.exe"_s, u"x--sha256=ab"_s,
                             u"\u00A0setup"_s, u"_-sha256"_s, u"~-x"_s, u"\u2022-x"_s};
    for (const QString &argument : others) {
        EXPECT_FALSE(updater::looksLikeOption(argument)) << argument.toStdString();
        EXPECT_EQ(updater::unknownArguments({u"u"_s, argument}).others, QStringList{argument})
            << argument.toStdString();
    }
}

// Bytes that are no UTF-8 are kept where the text loses them: the relaunch
// gets them whole, and a setup path made of them is told apart.
TEST(CommandLine, RequestKeepsTheBytesThatTheTextLoses)
{
    struct BytesCase {
        const char *name;
        std::vector<std::string> arguments;
        std::vector<std::string> relaunchBytes;
        bool setupNotUtf8;
    };
    const std::string setup = "--setup=/tmp/setup";
    const std::vector<BytesCase> cases{
        {"AllUtf8", {"u", setup, "--", "/opt/app", "caf\xc3\xa9"}, {}, false},
        {"Latin1Argument", {"u", setup, "--", "/opt/app", "/srv/caf\xe9.txt"}, {"/opt/app", "/srv/caf\xe9.txt"}, false},
        {"Latin1Program", {"u", setup, "--", "/opt/caf\xe9/app"}, {"/opt/caf\xe9/app"}, false},
        {"LaterSeparator", {"u", setup, "--", "/opt/app", "--", "\xff"}, {"/opt/app", "--", "\xff"}, false},
        {"BeforeTheSeparatorOnly", {"u", setup, "\xff", "--", "/opt/app"}, {}, false},
        {"Latin1Setup", {"u", setup + "\xe9", "--"}, {}, true},
        {"MalformedSeparatorOnly", {"u", "--setup\xff/tmp/setup", "--"}, {}, false},
        {"ReplacementCharacterGiven", {"u", setup + "\xef\xbf\xbd"}, {}, false},
        {"NoSetup", {"u", "\xff"}, {}, false},
    };
    for (const BytesCase &c : cases) {
        const updater::Request request = updater::parseRequest(c.arguments);
        EXPECT_EQ(request.relaunchBytes, c.relaunchBytes) << c.name;
        EXPECT_EQ(request.setupNotUtf8, c.setupNotUtf8) << c.name;
    }
}

TEST(CommandLine, EveryOptionOfTheTableIsKnownByItsKind)
{
    for (const updater::Option &option : updater::options) {
        const QString name = option.name.toString();
        const QStringList given = option.kind == updater::OptionKind::flag ? QStringList{"u", name}
                                                                            : QStringList{"u", name + "=x"};
        const updater::UnknownArguments unknown = updater::unknownArguments(given);
        EXPECT_TRUE(unknown.options.isEmpty() && unknown.others.isEmpty()) << name.toStdString();
        if (option.kind == updater::OptionKind::flag) {
            EXPECT_EQ(updater::unknownArguments({"u", name + "=x"}).options, QStringList{name + "=x"});
        } else {
            EXPECT_EQ(optionValue(given, option.name), u"x"_s) << name.toStdString();
        }
    }
}

TEST(CommandLine, OptionsAfterTheSeparatorAreNotTheUpdaters)
{
    const updater::CommandLine split = splitCommandLine({"u", "--", "app", "--setup=x", "--console", "--launchid=y"});
    EXPECT_EQ(optionValue(split.updaterArguments, updater::setupOption), std::nullopt);
    EXPECT_EQ(optionValue(split.updaterArguments, updater::launchIdOption), std::nullopt);
    EXPECT_FALSE(hasFlag(split.updaterArguments, updater::consoleOption));
}

// One read of the whole command line gives every option, typed.
TEST(CommandLine, RequestHoldsEveryOptionOnce)
{
    const updater::Request given = updater::parseRequest(QStringList{
        "u", "--setup-arg=/b", "--setup=dl/setup.exe", "--installer=nsis", "--setup-arg=/D=C:\\x", "--launchid=run-1",
        "--waitpid=42", "--sha256=", "--relaunch-unchanged", "--console", "--debugupdater", "-h", "--version",
        "--origin-folder=/opt/app", "--setup=second", "stray", "--sha265=ab", "--", "app", "--setup=x", "--"});
    EXPECT_EQ(given.setup, u"dl/setup.exe"_s);
    EXPECT_EQ(given.setupArgument, 2);
    EXPECT_EQ(given.relaunch, (QStringList{"app", "--setup=x", "--"}));
    EXPECT_TRUE(given.separated);
    EXPECT_EQ(given.updaterArguments.size(), 17);
    EXPECT_EQ(given.launchId, u"run-1"_s);
    ASSERT_TRUE(given.waitFor.has_value());
    EXPECT_EQ(given.waitFor->given, u"42"_s);
    EXPECT_EQ(given.waitFor->pid, 42U);
    EXPECT_EQ(given.sha256, QString());
    EXPECT_EQ(given.installerName, u"nsis"_s);
    EXPECT_EQ(given.installer, updater::InstallerKind::nsis);
    EXPECT_EQ(given.setupArguments, (QStringList{"/b", "/D=C:\\x"}));
    EXPECT_TRUE(given.relaunchUnchanged && given.console && given.debugUpdater && given.help && given.version);
    EXPECT_EQ(given.originFolder, u"/opt/app"_s);
    EXPECT_EQ(given.unknown.others, QStringList{"stray"});
    EXPECT_EQ(given.unknown.options, QStringList{"--sha265=ab"});

    // Nothing given: the defaults, the installer kind among them.
    const updater::Request none = updater::parseRequest(QStringList{"u"});
    EXPECT_TRUE(none.setup.isEmpty());
    EXPECT_EQ(none.setupArgument, -1);
    EXPECT_FALSE(none.separated || none.waitFor || none.sha256 || none.originFolder || none.help);
    EXPECT_EQ(none.installerName, updater::defaultInstaller);
    EXPECT_EQ(none.installer, updater::InstallerKind::inno);

    // Values that are none: kept as given, for the log.
    const updater::Request wrong = updater::parseRequest(QStringList{"u", "--waitpid=12ab", "--installer=msi"});
    ASSERT_TRUE(wrong.waitFor.has_value());
    EXPECT_EQ(wrong.waitFor->given, u"12ab"_s);
    EXPECT_EQ(wrong.waitFor->pid, std::nullopt);
    EXPECT_EQ(wrong.installerName, u"msi"_s);
    EXPECT_EQ(wrong.installer, std::nullopt);
}

TEST(CommandLine, ProcessIdIsAPlainPositiveDecimal32BitNumber)
{
    const std::vector<std::pair<QString, std::optional<std::uint32_t>>> cases{
        {u"1"_s, 1},
        {u"4242"_s, 4242},
        {u"007"_s, 7},
        {u"4294967295"_s, 4'294'967'295U},
        {u"4294967296"_s, std::nullopt},
        {u"99999999999999999999999"_s, std::nullopt},
        {u"0"_s, std::nullopt},
        {u""_s, std::nullopt},
        {u"-5"_s, std::nullopt},
        {u"+5"_s, std::nullopt},
        {u" 5"_s, std::nullopt},
        {u"5 "_s, std::nullopt},
        {u"12ab"_s, std::nullopt},
        {u"0x10"_s, std::nullopt},
        // Arabic-Indic digits, which QChar::isDigit accepts.
        {u"\u0661\u0662"_s, std::nullopt},
    };
    for (const auto &[text, pid] : cases) {
        EXPECT_EQ(updater::processId(text), pid) << text.toStdString();
    }
}

} // namespace
