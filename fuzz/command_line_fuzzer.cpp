// The updater's command line from arbitrary argument vectors: decoding, the
// split at the first "--" and the option lookup.

#include "command_line.h"
#include "fuzz_support.h"
#include "platform/processes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz::require;
using fuzz::show;

// Encodes the decoded text back to UTF-8 and compares it with the bytes that came in. The counts
// are compared first because the loop uses one index for both lists. A lone byte 0xFF has to
// become U+FFFD, which encodes as EF BF BD and so differs from the input; an argument that held EF
// BF BD from the start comes back equal and passes without a further check.
void checkDecoding(const std::vector<std::string> &raw, const QStringList &decoded)
{
    require(decoded.size() == static_cast<qsizetype>(raw.size()), "one decoded argument per argument");
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const std::string &bytes = raw[static_cast<std::size_t>(i)];
        const QByteArray again = decoded[i].toUtf8();
        // Valid UTF-8 comes back byte for byte; anything else carries U+FFFD.
        if (QByteArrayView(again) != QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))) {
            require(decoded[i].contains(QChar(0xFFFD)), "only malformed input changes when decoded", show(decoded[i]));
        }
    }
}

// Together the checks pin the split to the first separator: the two parts joined around one
// separator must give the input again, and the updater's part may hold none. With a, --, b, -- the
// updater gets a and the relaunch command gets b, --, so a later separator stays an ordinary
// argument.
void checkSplit(const QStringList &arguments, const updater::CommandLine &split)
{
    const qsizetype at = arguments.indexOf(updater::separator);
    require(!split.updaterArguments.contains(updater::separator), "no separator among the updater arguments",
            show(arguments));
    if (at < 0) {
        require(split.updaterArguments == arguments && split.relaunchArguments.isEmpty(),
                "without a separator everything belongs to the updater", show(arguments));
        return;
    }
    require(split.updaterArguments.size() + 1 + split.relaunchArguments.size() == arguments.size(),
            "the split keeps every argument but the separator", show(arguments));
    require(split.updaterArguments + QStringList{updater::separator.toString()} + split.relaunchArguments == arguments,
            "the split keeps the order", show(arguments));
}

// Finds the matching argument by a search of its own and holds optionValue's result against it.
// Sizes count UTF-16 code units: --setup=a.exe has 13 and its value 5, so cut is 8, the name's 7
// and 1 for the separator.
void checkOption(const QStringList &arguments, QStringView name)
{
    const std::optional<QString> value = updater::optionValue(arguments, name);
    // "--setup-arg" is an option of its own, not "--setup" with a value.
    const auto first = std::find_if(arguments.begin(), arguments.end(), [name](const QString &argument) {
        return argument.startsWith(name)
               && !(name == updater::setupOption && argument.startsWith(updater::setupArgumentOption));
    });
    if (first == arguments.end()) {
        require(!value.has_value(), "no value without a matching argument", show(arguments));
        return;
    }
    require(value.has_value(), "a matching argument gives a value", show(arguments));
    require(first->endsWith(*value), "the value is the end of the first matching argument", show(*first));
    const qsizetype cut = first->size() - value->size();
    if (!value->isEmpty()) {
        // The name and one separator character, which may be a surrogate pair.
        const bool pair = first->at(name.size()).isHighSurrogate() && first->at(name.size() + 1).isLowSurrogate();
        // A separator stored as a surrogate pair takes two units, which makes cut 9 for --setup.
        // Which character it is does not matter here.
        require(cut == name.size() + (pair ? 2 : 1), "exactly the name and one separator character are cut",
                show(*first));
        require(!value->front().isLowSurrogate() || !first->at(cut - 1).isHighSurrogate(),
                "no character is cut in half", show(*first));
    } else {
        // Leaves room for the name alone, or for the name and a separator of one or two units; a
        // longer argument has to yield a value.
        require(first->size() <= name.size() + 2, "an empty value only from a short argument", show(*first));
    }
}

} // namespace

// Takes the arguments through the steps one at a time, then through parseRequest as text and as
// bytes, and demands that the results agree. A broken property aborts the process, which libFuzzer
// reports as a crash. Empty input is tested too, as one empty argument.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::string> raw = fuzz::splitAtNul(data, size);

    std::vector<char *> argv;
    for (const std::string &argument : raw) {
        // The pointers lead into raw's strings, so raw must not change while argv is in use. The
        // pieces hold no NUL, so none ends early as a C string.
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    // Ends the vector as main's argv ends; the count passed below leaves it out.
    argv.push_back(nullptr);
    const std::vector<std::string> passed = platform::utf8_arguments(static_cast<int>(raw.size()), argv.data());
    require(passed == raw, "the argument vector arrives unchanged");

    const QStringList arguments = updater::decodeArguments(raw);
    checkDecoding(raw, arguments);

    const updater::CommandLine split = updater::splitCommandLine(arguments);
    checkSplit(arguments, split);

    const std::array<QStringView, 4> options{updater::setupOption, updater::launchIdOption, updater::consoleOption,
                                             updater::debugUpdaterOption};
    for (const QStringView option : options) {
        checkOption(split.updaterArguments, option);
        // A flag has to equal the whole argument, while optionValue goes by the beginning:
        // --setup=x gives a value but is not the flag --setup.
        require(updater::hasFlag(split.updaterArguments, option) == split.updaterArguments.contains(option),
                "a flag is an argument equal to its name", show(split.updaterArguments));
    }

    // The one read of the request agrees with the reading of each part.
    const updater::Request request = updater::parseRequest(arguments);
    require(request.relaunch == split.relaunchArguments && request.updaterArguments == split.updaterArguments,
            "the request splits as the command line does", show(arguments));
    // A missing option and an empty value both read as an empty setup. The index counts within the
    // updater's arguments, which are the front of the full list, so it fits raw and arguments
    // below as well.
    require(request.setup == updater::optionValue(split.updaterArguments, updater::setupOption).value_or(QString())
                && (request.setupArgument < 0 || split.updaterArguments.at(request.setupArgument).endsWith(request.setup)),
            "the request's setup is the first argument that gives it", show(arguments));

    // What the text lost is kept, and only that.
    const updater::Request fromBytes = updater::parseRequest(raw);
    require(fromBytes.relaunch == request.relaunch && fromBytes.setup == request.setup,
            "the bytes give the request that their text gives", show(arguments));
    // The relaunch command is the tail of raw: with 5 arguments, 2 of them to relaunch, it starts
    // at 3. Both ranges have the same length, which std::equal relies on because it gets no end
    // for the second. With nothing to relaunch the range is empty and counts as text.
    const auto relaunchAt = static_cast<std::ptrdiff_t>(raw.size()) - request.relaunch.size();
    const bool relaunchIsText = std::equal(raw.begin() + relaunchAt, raw.end(), request.relaunch.begin(),
                                           [](const std::string &bytes, const QString &text) {
                                               return QByteArray::fromStdString(bytes) == text.toUtf8();
                                           });
    // One argument that does not survive decoding is enough for the whole tail to be kept as
    // bytes, readable arguments included.
    require(fromBytes.relaunchBytes.empty() == relaunchIsText
                && (relaunchIsText || fromBytes.relaunchBytes == std::vector<std::string>(raw.begin() + relaunchAt, raw.end())),
            "the relaunch's bytes are kept whole where its text lost some", show(request.relaunch));
    // Holds in one direction: a set flag demands that the bytes differ from their text, but
    // differing bytes do not demand the flag here.
    require(!fromBytes.setupNotUtf8
                || QByteArray::fromStdString(raw[static_cast<std::size_t>(request.setupArgument)])
                       != arguments[request.setupArgument].toUtf8(),
            "only a setup argument that is no UTF-8 loses its path", show(request.setup));
    return 0;
}
