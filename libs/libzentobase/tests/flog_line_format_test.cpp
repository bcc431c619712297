// The line format, byte for byte.

#include "flog/entry.h"
#include "flog/detail/line_format.h"
#include "flog/logger.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

// Counts 100-nanosecond units from the Unix epoch, since `sys_days` is a system clock date in UTC.
// The sum has milliseconds as its finest part, so the cast loses nothing: 310 ms becomes 3,100,000
// units.
std::int64_t ticks(sys_days day, hours h, minutes m, seconds s, milliseconds ms)
{
    return duration_cast<duration<std::int64_t, std::ratio<1, 10'000'000>>>((day + h + m + s + ms).time_since_epoch())
        .count();
}

const std::int64_t at_08_15_09_310 = ticks(sys_days{2024y / May / 6}, 8h, 15min, 9s, 310ms);
const std::int64_t at_08_15_00_118 = ticks(sys_days{2024y / May / 6}, 8h, 15min, 0s, 118ms);

// The parentheses matter: they pick the constructor that takes a count and a character, where
// braces would prefer a list of characters.
std::string spaces(std::size_t count)
{
    return std::string(count, ' ');
}

// One row of the table: `write` is run against a new stream and its whole output is compared with
// `expected`. `name` appears in the failure message to tell the rows apart.
struct line_case {
    std::string name;
    std::function<void(std::ostream &)> write;
    std::string expected;
};

// Formats one entry made with a fixed time.
template <class Build>
std::function<void(std::ostream &)> line_of(const char *file, std::int32_t line, const char *function,
                                           flog::level level, std::int64_t time, bool colour, Build build)
{
    // Captures by copy, because the row is run long after this call has returned. `file` and
    // `function` are copied as pointers, so their text must live as long as the row; the callers
    // pass literals.
    return [=](std::ostream &out) {
        // The entry is made when the row is run, not when the table is built. The passed time ends
        // up in the line, so the expected text can be a constant.
        flog::entry e(file, line, function, level, nullptr, time);
        build(e);
        flog::detail::print_line(out, e, colour);
    };
}

// Hands the C runtime a time zone (a null one: the system's own) and makes it
// read it again, as it does only when told to.
void setTimeZone(const QByteArray &zone)
{
    // Tests for null, not for empty: a default-constructed array removes the variable, while an
    // empty but non-null one goes on to `qputenv`.
    if (zone.isNull()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", zone);
    }
#if defined(_WIN32)
    _tzset();
#else
    tzset();
#endif
}

// At 61 bytes it is longer than the message column, so a single space must separate it from
// `func=`.
const std::string rule(61, '=');
const char *const hook_function = "flog::file_hook::file_hook";

// The test framework makes a new fixture for each test, so a logger exists before a test body runs
// and until it ends. The bodies don't use the member; they need the effect of its construction.
class FlogLineFormat : public ::testing::Test {
protected:
    flog::logger logger; // installs the log locale
};

// Without colour, the text after the time stamp is one space, the message filled with spaces to 55
// bytes, then `func=`. "exited updater app loop" has 23 bytes, hence 32 spaces. An empty message
// still has the leading space, hence 56. A message of 55 bytes or more would leave no fill, so one
// space is the minimum.
TEST_F(FlogLineFormat, LinesAreWrittenByteForByte)
{
    // `38;5;n` selects foreground colour n of the terminal's 256, and the sequence without a
    // number resets all attributes.
    const std::string dim = "\x1b[38;5;244m";
    const std::string reset = "\x1b[m";
    const std::string orange = "\x1b[38;5;214m";
    // The two lengths on either side of the last fill space: 53 + 2 and 54 + 1 both put `func=` at
    // byte 55 of the column.
    const std::string message53(53, 'm');
    const std::string message54(54, 'm');

    // The expected texts are put together by hand from literals and `spaces`, not by the code
    // under test, so a change of the format has to be repeated here.
    const std::vector<line_case> cases = {
        {"exit of the entry point",
         line_of("apps/updater/src/main.cpp", 120, "main", flog::level::debug, at_08_15_09_310, false,
                 [](flog::entry &e) { e << "exited updater app loop" << flog::field("exit code", 0); }),
         "DEBU[2024-05-06 08:15:09.310] exited updater app loop" + spaces(32) + "func=main exit code=0\n"},
        {"first banner line: empty message",
         line_of("f", 200, hook_function, flog::level::debug, at_08_15_00_118, false, [](flog::entry &) {}),
         "DEBU[2024-05-06 08:15:00.118]" + spaces(56) + "func=flog::file_hook::file_hook\n"},
        {"second banner line: message longer than the column",
         line_of("f", 201, hook_function, flog::level::debug, at_08_15_00_118, false,
                 [](flog::entry &e) { e << rule; }),
         "DEBU[2024-05-06 08:15:00.118] " + rule + " func=flog::file_hook::file_hook\n"},
        {"fatal framework message without source",
         line_of(nullptr, 0, nullptr, flog::level::critical, at_08_15_09_310, false,
                 [](flog::entry &e) { e << "fatal error" << flog::field("category", "qt.core"); }),
         "CRIT[2024-05-06 08:15:09.310] fatal error" + spaces(44) + "func=unknown category=qt.core location=unknown:0\n"},
        {"warning with colour",
         line_of("f", 1, "utils::cleanupOldLogFiles", flog::level::warning, at_08_15_09_310, true,
                 [](flog::entry &e) {
                     // Colour sequences don't count towards the column: the message has 29 bytes,
                     // and one space plus 25 more after the reset make 55, just as without colour.
                     e << "unable to delete old log file" << flog::field("file", "corventa-old.log");
                 }),
         orange + "WARN" + dim + "[2024-05-06 08:15:09.310] " + orange + "unable to delete old log file" + reset + " "
             + spaces(25) + dim + "func=" + orange + "utils::cleanupOldLogFiles" + reset + " " + dim + "file=" + orange
             + "corventa-old.log" + reset + "\n"},
        {"info with colour: reset instead of a colour",
         line_of("f", 1, "g", flog::level::info, at_08_15_09_310, true, [](flog::entry &e) { e << "m"; }),
         reset + "INFO" + dim + "[2024-05-06 08:15:09.310] " + reset + "m" + reset + spaces(54) + dim + "func=" + reset
             + "g" + reset + "\n"},
        {"unknown level with colour: no colour of its own",
         line_of("f", 1, "g", static_cast<flog::level>(7), at_08_15_09_310, true, [](flog::entry &e) { e << "m"; }),
         "UNKO" + dim + "[2024-05-06 08:15:09.310] m" + reset + spaces(54) + dim + "func=g" + reset + "\n"},
        {"unknown level without colour",
         line_of("f", 1, "g", static_cast<flog::level>(7), at_08_15_09_310, false, [](flog::entry &) {}),
         "UNKO[2024-05-06 08:15:09.310]" + spaces(56) + "func=g\n"},
        {"critical with colour shows the location",
         line_of("src/a.cpp", 42, "g", flog::level::critical, at_08_15_09_310, true, [](flog::entry &) {}),
         "\x1b[38;5;165mCRIT" + dim + "[2024-05-06 08:15:09.310]" + spaces(56) + dim + "func=\x1b[38;5;165mg" + reset
             + dim + " location=\x1b[38;5;165msrc/a.cpp:42" + reset + "\n"},
        {"error and debug colours",
         line_of("f", 1, "g", flog::level::error, at_08_15_09_310, true, [](flog::entry &) {}),
         "\x1b[38;5;160mERRO" + dim + "[2024-05-06 08:15:09.310]" + spaces(56) + dim + "func=\x1b[38;5;160mg" + reset
             + "\n"},
        {"error entries show no location",
         line_of("src/a.cpp", 42, "g", flog::level::error, at_08_15_09_310, false, [](flog::entry &) {}),
         "ERRO[2024-05-06 08:15:09.310]" + spaces(56) + "func=g\n"},
        {"53-byte message: two spaces",
         line_of("f", 1, "g", flog::level::info, at_08_15_09_310, false,
                 [&](flog::entry &e) { e << message53; }),
         "INFO[2024-05-06 08:15:09.310] " + message53 + "  func=g\n"},
        {"54-byte message: one space",
         line_of("f", 1, "g", flog::level::info, at_08_15_09_310, false,
                 [&](flog::entry &e) { e << message54; }),
         "INFO[2024-05-06 08:15:09.310] " + message54 + " func=g\n"},
        {"non-ASCII message is padded by its bytes",
         line_of("f", 1, "g", flog::level::info, at_08_15_09_310, false,
                 [](flog::entry &e) { e << "gr\xC3\xBC\xC3\x9F" "e"; }),
         "INFO[2024-05-06 08:15:09.310] gr\xC3\xBC\xC3\x9F" "e" + spaces(48) + "func=g\n"},
        {"spaces, equals signs, tabs and backslashes are written unchanged",
         line_of("f", 1, "g", flog::level::info, at_08_15_09_310, false,
                 [](flog::entry &e) {
                     // The raw string holds a backslash and an n, two ordinary characters, so
                     // nothing is escaped and the backslashes aren't doubled. The tab counts as
                     // one byte of fill (3 + 52), and an empty value leaves `k=` with nothing
                     // behind it.
                     e << "a\tb" << flog::field("a key", R"(x = y C:\Users\...\n)") << flog::field("k", "");
                 }),
         "INFO[2024-05-06 08:15:09.310] a\tb" + spaces(52) + R"(func=g a key=x = y C:\Users\...\n k=)" + "\n"},
        // One entry is one physical line: what could end it, forge another or
        // act on a terminal is written as a visible escape, the fill counted
        // by the escaped message.
        {"line feeds become escapes in the message, the keys and the values",
         line_of("f", 1, "g", flog::level::info, at_08_15_09_310, false,
                 [](flog::entry &e) {
                     // The line feed takes two bytes once escaped, so the message counts 3 + 2 + 5
                     // = 10 and gets 45 spaces. The value imitates the start of a log line and
                     // must stay on the line of its own entry.
                     e << "two\nlines" << flog::field("k\r", "x\nERRO[2026-01-01 00:00:00.000] setup process crashed");
                 }),
         "INFO[2024-05-06 08:15:09.310] two\\nlines" + spaces(45)
             + "func=g k\\r=x\\nERRO[2026-01-01 00:00:00.000] setup process crashed\n"},
        {"other controls, line separators and bidirectional controls",
         line_of("f", 1, "g", flog::level::info, at_08_15_09_310, false,
                 [](flog::entry &e) {
                     static constexpr char value[] = "\x1b[31m\x7f\0\xC2\x85\xC2\x9F\xE2\x80\xA8\xE2\x80\xA9"
                                                     "\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9 \xC2\xA0\xE2\x80\x8B ok";
                     // The length is passed because the value has a zero byte in its middle, where
                     // a plain C string would end. The 1 taken off is the terminating zero of the
                     // array.
                     e << "m" << flog::field("v", std::string(value, sizeof value - 1));
                 }),
         "INFO[2024-05-06 08:15:09.310] m" + spaces(54)
             + R"(func=g v=\x1b[31m\x7f\x00\u0085\u009f\u2028\u2029\u202e\u2066\u2069 )"
             + "\xC2\xA0" + R"(\u200b ok)" + "\n"},
        // Invisible characters that could hide or join the text of a value.
        {"zero-width characters, word joiner, U+FEFF and tag characters",
         line_of("f", 1, "g", flog::level::info, at_08_15_09_310, false,
                 [](flog::entry &e) {
                     // The literals are split because a hex escape swallows every hex digit that
                     // follows: unsplit, `\x8B` and the letter b would be one number. U+FF01 and
                     // U+2065 at the end are close to escaped characters and must stay. Tag
                     // characters need `\U` with eight digits.
                     e << "m" << flog::field("v", "a\xE2\x80\x8B" "b\xE2\x80\x8C" "c\xE2\x80\x8D" "d\xE2\x81\xA0" "e\xE2\x81\xA4"
                                                  "f\xEF\xBB\xBF" "g\xF3\xA0\x80\x81" "h\xF3\xA0\x81\xBF"
                                                  "|\xEF\xBC\x81\xE2\x81\xA5");
                 }),
         "INFO[2024-05-06 08:15:09.310] m" + spaces(54)
             + R"(func=g v=a\u200bb\u200cc\u200dd\u2060e\u2064f\ufeffg\U000e0001h\U000e007f|)" + "\xEF\xBC\x81\xE2\x81\xA5\n"},
        // A terminal in an 8-bit mode takes a lone 0x9B for CSI; the same
        // bytes inside well-formed characters stay.
        {"bytes 0x80 to 0x9F outside a character and the bidirectional marks",
         line_of("f", 1, "g", flog::level::info, at_08_15_09_310, false,
                 [](flog::entry &e) {
                     // After the last bar the characters are cut short: E2 stays while the 9B
                     // behind it is escaped, C3 and A0 stay, and the final 80 is escaped. Before
                     // it, 80, 9F, 98, 82 and 9B stand inside whole characters and stay raw.
                     e << "m\x9b" << flog::field("v", "\x9b" "31m\x80\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C|\xC4\x80"
                                                     "\xF0\x9F\x98\x80\xE2\x82\xAC\xD8\x9B|\xE2\x9B" "x\xC3(\xA0\xE2\x80");
                 }),
         "INFO[2024-05-06 08:15:09.310] m\\x9b" + spaces(50)
             + R"(func=g v=\x9b31m\x80\u200e\u200f\u061c|)" + "\xC4\x80\xF0\x9F\x98\x80\xE2\x82\xAC\xD8\x9B|\xE2"
             + R"(\x9bx)" + "\xC3(\xA0\xE2" + R"(\x80)" + "\n"},
        {"a year beyond four digits is written whole",
         line_of("f", 1, "g", flog::level::info, ticks(sys_days{year{10000} / January / 1}, 0h, 0min, 0s, 0ms), false,
                 [](flog::entry &e) { e << "m"; }),
         "INFO[10000-01-01 00:00:00.000] m" + spaces(54) + "func=g\n"},
    };
    // A new stream for each row keeps format state from passing between them, and a mismatch
    // doesn't stop the remaining rows.
    for (const line_case &c : cases) {
        std::ostringstream out;
        c.write(out);
        EXPECT_EQ(out.str(), c.expected) << c.name;
    }
}

// Checks that the text comes from UTC and that parts of a millisecond are cut off, not rounded.
TEST_F(FlogLineFormat, TimestampsAreUtcWithTruncatedMilliseconds)
{
    // A time zone far from UTC must not move the date; the runtime has to
    // have taken it, or the test would prove nothing.
    const QByteArray saved = qEnvironmentVariableIsSet("TZ") ? qgetenv("TZ") : QByteArray();
    // In this notation the sign is reversed: -14 means 14 hours ahead of UTC. Read as local time,
    // 23:59:59 on 31 December would already be 13:59:59 on 1 January.
    setTimeZone("XYZ-14");
    const std::time_t epoch = 0;
    ASSERT_EQ(std::localtime(&epoch)->tm_hour, 14);
    // A second in 100-nanosecond units. 1,234,567 of them are 123.4567 ms and must give .123;
    // 9,999,999 must give .999, as rounding up would carry into the next second and, on New Year's
    // Eve, into the next year.
    const std::int64_t second = 10'000'000;
    const std::int64_t new_year_eve = ticks(sys_days{2024y / December / 31}, 23h, 59min, 59s, 0ms);
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "[1970-01-01 00:00:00.000]"},
        {1'234'567, "[1970-01-01 00:00:00.123]"},
        {9'999'999, "[1970-01-01 00:00:00.999]"},
        {new_year_eve + 9'999'999, "[2024-12-31 23:59:59.999]"},
        {new_year_eve + second, "[2025-01-01 00:00:00.000]"},
        {ticks(sys_days{2024y / February / 29}, 12h, 0min, 0s, 5ms), "[2024-02-29 12:00:00.005]"},
        {at_08_15_09_310, "[2024-05-06 08:15:09.310]"},
    };
    for (const auto &[time, expected] : cases) {
        EXPECT_EQ(flog::detail::timestamp_text(time), expected) << time;
    }
    // The zone belongs to the whole process, so it is put back for the tests that follow; a null
    // array here removes the variable again.
    setTimeZone(saved);
}

TEST_F(FlogLineFormat, LevelTags)
{
    EXPECT_STREQ(flog::detail::level_tag(flog::level::debug), "DEBU");
    EXPECT_STREQ(flog::detail::level_tag(flog::level::info), "INFO");
    EXPECT_STREQ(flog::detail::level_tag(flog::level::warning), "WARN");
    EXPECT_STREQ(flog::detail::level_tag(flog::level::error), "ERRO");
    EXPECT_STREQ(flog::detail::level_tag(flog::level::critical), "CRIT");
    // Values without a tag must give the fallback text. The negative one would slip past a lookup
    // that checks its index against the upper end alone.
    EXPECT_STREQ(flog::detail::level_tag(static_cast<flog::level>(7)), "UNKO");
    EXPECT_STREQ(flog::detail::level_tag(static_cast<flog::level>(-1)), "UNKO");
}

TEST_F(FlogLineFormat, StreamFormattingIsLeftAloneAndAFailedStreamDropsTheLine)
{
    flog::entry e("f", 1, "g", flog::level::info, nullptr, at_08_15_09_310);
    e << "m";
    std::ostringstream out;
    // The fill character stays set on a stream until changed, so a line that pads with its own
    // spaces must leave this one as it found it.
    out << std::setfill('*');
    flog::detail::print_line(out, e, false);
    EXPECT_EQ(out.fill(), '*');
    EXPECT_EQ(out.width(), 0);
    // Proves the state by use: width 3 and the kept fill turn 7 into `**7`, directly after the
    // line feed.
    out << std::setw(3) << 7;
    EXPECT_TRUE(out.str().ends_with("func=g\n**7"));

    std::ostringstream failed;
    // A stream that is already bad must take no bytes and cause no exception. `str()` reads the
    // buffer whatever the state, so it shows that nothing got in.
    failed.setstate(std::ios_base::badbit);
    EXPECT_NO_THROW(flog::detail::print_line(failed, e, false));
    EXPECT_EQ(failed.str(), "");
}

// Unsafe characters are looked for a word at a time: wherever one stands in a
// text, between safe and nearly unsafe bytes, it never reaches the line raw.
TEST_F(FlogLineFormat, NoUnsafeCharacterReachesTheLineWhereverItStands)
{
    // Pieces that change meaning with their neighbours: `\xC2` before `\x80` makes a control
    // character, while `\xF0\x9F\x98` before `\x80` makes a harmless one. The seven digits shift
    // what follows against word boundaries. Also here are harmless neighbours of escaped ranges,
    // an encoded surrogate and an overlong line feed.
    std::vector<std::string> pieces{"a", "0123456", "\t", " ", "\xC2\xA0", "\xC2\xA1", "\xE2\x80\x8B", "\xE2\x80\xAF",
                                    "\xE2\x81\xA5", "\xE2\x81\xAA", "\xC3\xBC", "\x80", "\xC2", "\xE2", "\xE2\x80",
                                    "\x9b", "\xA0", "\xBF", "\xF0", "\xF0\x9F", "\xF0\x9F\x98", "\xF0\x9F\x98\x80",
                                    "\xEF\xBB\xBF", "\xEF\xBB", "\xF3\xA0\x80\x81", "\xE2\x81\xA0",
                                    "\xC4\x80", "\xE2\x82\xAC", "\xD8\x9B", "\xD8", "\xED\xA0\x80", "\xC0\x8A", "\xFF"};
    // The count-and-character constructor makes the zero byte a piece of length 1; from a C string
    // it would be empty.
    for (int byte = 0; byte < 0x20; ++byte) {
        pieces.emplace_back(1, static_cast<char>(byte));
    }
    pieces.emplace_back("\x7f");
    for (int second = 0x80; second <= 0x9f; ++second) {
        pieces.push_back(std::string("\xC2") + static_cast<char>(second));
    }
    for (const char *unsafe : {"\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC",
                               "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8",
                               "\xE2\x81\xA9", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xD8\x9C"}) {
        pieces.emplace_back(unsafe);
    }
    // Plainly from the start of the text: the code point of each well-formed
    // character (by the framework's decoder), a byte that belongs to none on
    // its own.
    const auto holds_unsafe = [](std::string_view text) {
        // The loop has no step of its own, because it moves by a whole character or by a single
        // byte depending on what it finds.
        for (std::size_t i = 0; i < text.size();) {
            const auto c = static_cast<unsigned char>(text[i]);
            // The first byte gives the length the character claims to have. 0 marks a byte that
            // can't start one, 0x80 to 0xBF; whether the claim holds is left to the decoder.
            const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
            const QString decoded = length > 1 && i + length <= text.size()
                                        ? QString::fromUtf8(text.substr(i, length).data(), static_cast<qsizetype>(length))
                                        : QString();
            // The framework drops U+FEFF at the start of what it decodes.
            if (text.substr(i, 3) == "\xEF\xBB\xBF") {
                // Left to the decoder, this character would come out empty and be taken as
                // malformed, and since EF, BB and BF all lie outside 0x80 to 0x9F, it would be
                // missed.
                return true;
            }
            // Malformed input shows as U+FFFD, and a character cut off by the end of the text as
            // an empty string. A character beyond U+FFFF decodes to two units, hence "at least 1".
            const bool well_formed = length == 1 || (decoded.size() >= 1 && !decoded.contains(u'\uFFFD'));
            if (!well_formed) {
                if (c >= 0x80 && c <= 0x9f) {
                    return true;
                }
                // Moves one byte, not the claimed length, so the next byte is judged as a possible
                // start: in E2 9B x, E2 passes and 9B is then found alone.
                ++i;
                continue;
            }
            // `toUcs4` joins a surrogate pair into one code point, which the tag character range
            // needs.
            const char32_t code = length == 1 ? c : decoded.toUcs4().front();
            if ((code < 0x20 && code != '\t') || (code >= 0x7f && code <= 0x9f) || code == 0x061c || code == 0x200e
                || code == 0x200f || (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069)
                || (code >= 0x200b && code <= 0x200d) || (code >= 0x2060 && code <= 0x2064) || code == 0xfeff
                || (code >= 0xe0000 && code <= 0xe007f)) {
                return true;
            }
            // Skips the continuation bytes, so the 0x80 inside C4 80 isn't mistaken for a lone
            // one.
            i += length;
        }
        return false;
    };
    // A fixed seed repeats the same texts on every run with the same C library, so a failure can
    // be reproduced.
    std::srand(20261215);
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        // Joins 0 to 11 pieces, so the empty text is covered too.
        for (int count = std::rand() % 12; count > 0; --count) {
            text += pieces[static_cast<std::size_t>(std::rand()) % pieces.size()];
        }
        flog::entry e("f", 1, "g", flog::level::info, nullptr, at_08_15_09_310);
        // The same text goes in as message and as value, which puts both through the escaping.
        e << text << flog::field("k", text);
        std::ostringstream out;
        flog::detail::print_line(out, e, false);
        const std::string line = out.str();
        ASSERT_EQ(line.back(), '\n');
        // The closing line feed is cut off first, since it would itself count as unsafe; any other
        // one in the line fails here.
        ASSERT_FALSE(holds_unsafe(std::string_view(line).substr(0, line.size() - 1))) << std::quoted(line);
        // The opposite direction: escaping too much is also an error, so a harmless text must be
        // found in the line unchanged.
        if (!holds_unsafe(text)) {
            EXPECT_NE(line.find(text), std::string::npos) << std::quoted(text) << " was changed";
        }
    }
}

// The field after the 5000-byte value shows that the line is neither cut at some length nor ended
// after the long part.
TEST_F(FlogLineFormat, VeryLongLinesAreWrittenWhole)
{
    const std::string long_value(5000, 'v');
    flog::entry e("f", 1, "g", flog::level::info, nullptr, at_08_15_09_310);
    e << "m" << flog::field("long", long_value) << flog::field("after", 1);
    std::ostringstream out;
    flog::detail::print_line(out, e, false);
    EXPECT_EQ(out.str(), "INFO[2024-05-06 08:15:09.310] m" + spaces(54) + "func=g long=" + long_value + " after=1\n");
}

} // namespace
