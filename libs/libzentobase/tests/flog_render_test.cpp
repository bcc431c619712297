// Rendering of field values as text, and the same values in a message.

#include "flog/entry.h"
#include "flog/field.h"
#include "flog/logger.h"
#include "flog/qt.h"
#include "qdebug_text.h"

#include <QByteArray>
#include <QDateTime>
#include <QDebug>
#include <QLocale>
#include <QObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QTimer>

#include <gtest/gtest.h>

#include <climits>
#include <iomanip>
#include <memory>
#include <sstream>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// One row of the table. The value is rendered while the row is built, so rows made from different
// types can share one vector and the loop only compares strings.
struct render_case {
    std::string name;
    std::string field_text;
    // What the value gives inserted into a message, where it can be.
    std::optional<std::string> message_text;
    std::string expected;
};

// The flag is a run-time argument, so the streaming code has to compile for each T even when false
// is passed. The if constexpr drops it for types that no std::ostream inserter accepts; such a row
// keeps an empty message_text and is checked as a field only.
template <class T>
render_case make_case(std::string name, const T &value, std::string expected, bool in_message = true)
{
    render_case c{std::move(name), flog::field("k", value).value, std::nullopt, std::move(expected)};
    if (in_message) {
        flog::entry e(nullptr, 0, nullptr, flog::level::info, nullptr);
        if constexpr (requires(std::ostream &out) { out << value; }) {
            e << value;
            c.message_text = e.message();
        }
    }
    return c;
}

class FlogRender : public ::testing::Test {
protected:
    // The log locale is installed by the first hook, as the global logger does
    // before main.
    flog::logger logger;
    // Copied from the default locale when the fixture is constructed, which is before SetUp
    // replaces it, so TearDown can put the old one back for later tests.
    QLocale previous_locale;

    // A German default makes locale effects visible: the table expects 1000000 without group
    // separators, but the date in the form 31.12.24 23:59.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void TearDown() override { QLocale::setDefault(previous_locale); }
};

TEST_F(FlogRender, EveryTypeRendersAsItsFinalText)
{
    QObject named;
    named.setObjectName(QStringLiteral("updater ü"));
    QTimer unnamed;
    const QObject *const null_object = nullptr;
    // Only the address is rendered and the pointer must never be dereferenced. A fixed number
    // gives a predictable text: upper-case hex padded with zeros to 16 digits.
    const auto *const some_pointer = reinterpret_cast<const int *>(std::uintptr_t{0xABCDEF12});
    const int *const null_pointer = nullptr;
    const char *const null_text = nullptr;
    const char *const empty_text = "";
    // One millisecond before the new year: the expected text drops the seconds, while rounding up
    // would give 01.01.25 00:00. UTC keeps the value independent of the machine's time zone.
    const QDateTime valid(QDate(2024, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc());

    // Rendering happens in these calls, so the object names must be set before this point. List
    // elements are joined without escaping: a, "b,c", a null string and ü give [a,b,c,,ü]. The
    // QByteArray takes an explicit length because its NUL would otherwise end it. The literal for
    // Grüße is split before the e, which would otherwise be read as another digit of the hex
    // escape.
    const std::vector<render_case> cases = {
        make_case("true", true, "yes"),
        make_case("false", false, "no"),
        make_case("zero", 0, "0"),
        make_case("negative", -42, "-42"),
        make_case("million", 1000000, "1000000"),
        make_case("int min", INT_MIN, "-2147483648"),
        make_case("long long max", LLONG_MAX, "9223372036854775807"),
        make_case("std::string", std::string("a b=c, d"), "a b=c, d"),
        make_case("empty std::string", std::string(), ""),
        make_case("null const char*", null_text, "nullptr"),
        make_case("empty const char*", empty_text, ""),
        make_case("literal", "text = here", "text = here"),
        make_case("QByteArray with a NUL", QByteArray("a\0b", 3), std::string("a\0b", 3)),
        make_case("non-ASCII QString", QStringLiteral("Grüße, 日本 😀"), "Gr\xC3\xBC\xC3\x9F" "e, \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"),
        make_case("null QString", QString(), ""),
        make_case("empty QString", QStringLiteral(""), ""),
        make_case("empty QStringList", QStringList{}, "[]", false),
        make_case("one-element QStringList", QStringList{QStringLiteral("a")}, "[a]", false),
        make_case("QStringList with embedded comma",
                  QStringList{QStringLiteral("a"), QStringLiteral("b,c"), QString(), QStringLiteral("ü")},
                  "[a,b,c,,\xC3\xBC]", false),
        make_case("valid QDateTime", valid, "QDateTime[31.12.24 23:59]"),
        make_case("invalid QDateTime", QDateTime(), "QDateTime[]"),
        make_case("null QObject*", null_object, "QObject(0x0)"),
        make_case("named QObject*", static_cast<const QObject *>(&named), flog::testing::debug_object_text(&named)),
        make_case("unnamed QTimer*", &unnamed, flog::testing::debug_object_text(&unnamed)),
        make_case("null pointer", null_pointer, "0000000000000000"),
        make_case("other pointer", some_pointer, "00000000ABCDEF12"),
        make_case("Q_ENUM with key", QProcess::Crashed, "Crashed", false),
        make_case("Q_ENUM without key", static_cast<QProcess::ProcessError>(7), "invalid", false),
    };
    for (const render_case &c : cases) {
        EXPECT_EQ(c.field_text, c.expected) << c.name;
        if (c.message_text) {
            EXPECT_EQ(*c.message_text, c.expected) << c.name << " in a message";
        }
    }

    // The fast object tag matches what QDebug writes, and that is the documented form.
    EXPECT_EQ(flog::testing::debug_object_text(nullptr), "QObject(0x0)");
    // The address differs from run to run, so only the text on either side of it can be fixed
    // here.
    EXPECT_TRUE(flog::object_tag_text(&named).starts_with("QObject(0x"));
    EXPECT_TRUE(flog::object_tag_text(&named).ends_with(", name = updater \xC3\xBC)"));
    EXPECT_TRUE(flog::object_tag_text(&unnamed).starts_with("QTimer(0x"));
    EXPECT_EQ(flog::object_tag_text(&unnamed).find(", name = "), std::string::npos);

    const flog::field tag = flog::object_tag(&named);
    EXPECT_EQ(tag.key, "obj");
    EXPECT_EQ(tag.value, flog::testing::debug_object_text(&named));
}

TEST_F(FlogRender, ObjectTagMatchesQDebugForManyAddressesAndNames)
{
    const QStringList names = {QString(), QStringLiteral("x"), QStringLiteral("with \"quotes\" and, comma"),
                               QStringLiteral("日本"), QString(QChar(0xD800))};
    std::vector<std::unique_ptr<QObject>> objects;
    // The type follows i % 2 and the name i % 5, so any ten successive indices cover each pairing
    // of type and name; i = 7 gives a QTimer with the quoted name. The vector keeps all objects
    // alive, so their addresses are distinct.
    for (int i = 0; i < 64; ++i) {
        objects.push_back(i % 2 == 0 ? std::make_unique<QObject>() : std::make_unique<QTimer>());
        objects.back()->setObjectName(names[i % names.size()]);
    }
    for (const auto &object : objects) {
        EXPECT_EQ(flog::object_tag_text(object.get()), flog::testing::debug_object_text(object.get()));
    }
}

TEST(FlogUtf8, MatchesQStringToUtf8IncludingLoneSurrogates)
{
    // The escapes sit on the edges of the encoded lengths: U+07FF is the last two-byte character
    // and U+0800 the first three-byte one. In the last text the first high surrogate stays alone
    // while the second pairs with the low one.
    const std::vector<QString> texts = {
        QString(),
        QStringLiteral("plain ASCII"),
        QStringLiteral("\u00FF\u0100\u07FF\u0800\uFFFF"),
        QStringLiteral("😀 pair"),
        QString(QChar(0xD83D)),                                    // high surrogate at the end
        QString(QChar(0xDE00)) + QStringLiteral("x"),              // low surrogate alone
        QString(QChar(0xD83D)) + QStringLiteral("x"),              // high surrogate before a plain character
        QString(QChar(0xD83D)) + QString(QChar(0xD83D)) + QString(QChar(0xDE00)),
    };
    for (const QString &text : texts) {
        const QByteArray reference = text.toUtf8();
        EXPECT_EQ(flog::utf8_text(text), std::string(reference.constData(), static_cast<std::size_t>(reference.size())))
            << text.size();
    }
    std::string appended = "prefix:";
    flog::append_utf8_text(appended, QStringLiteral("ü"));
    EXPECT_EQ(appended, "prefix:\xC3\xBC");

    // ASCII runs are encoded four code units at a time: runs of every length
    // next to every kind of unit, lone surrogates included.
    const std::vector<char16_t> units{u'a', u'~', 0x7f, 0x80, 0xff, 0x100, 0x7ff, 0x800, 0xd7ff, 0xd800,
                                      0xdbff, 0xdc00, 0xdfff, 0xe000, 0xfffd, 0xffff, 0};
    // The fixed seed repeats the same texts in each run, so a failure can be reproduced.
    QRandomGenerator random(20261215);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        // The length is drawn once per round, from 0 to 23, so empty texts and lengths that are
        // not a multiple of four occur too.
        for (int length = static_cast<int>(random.bounded(24)); length > 0; --length) {
            // There are 17 listed units, so pick runs from 0 to 24. Picks 17 to 24 become the
            // letters r to y, which makes ASCII runs frequent enough to alternate with the other
            // units.
            const auto pick = random.bounded(static_cast<quint32>(units.size() + 8));
            text += QChar(pick < units.size() ? units[pick] : u'a' + static_cast<char16_t>(pick));
        }
        const QByteArray reference = text.toUtf8();
        // ASSERT ends the test at the first mismatch instead of reporting up to 20000 of them.
        ASSERT_EQ(flog::utf8_text(text), std::string(reference.constData(), static_cast<std::size_t>(reference.size())))
            << text.toStdU16String().size();
    }
}

TEST(FlogRenderStream, QStringInserterHonoursWidthAndFill)
{
    flog::logger logger;
    std::ostringstream out = flog::make_log_stream();
    // The width applies to the next insertion only: "ab" is padded to six with four dots, and the
    // inserter must then reset the width, or the following output would be padded as well.
    out << std::setw(6) << std::setfill('.') << QStringLiteral("ab") << '|' << QStringLiteral("ü");
    EXPECT_EQ(out.str(), "....ab|\xC3\xBC");
}

} // namespace
