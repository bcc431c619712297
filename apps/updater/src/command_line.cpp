#include "command_line.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <algorithm>
#include <limits>

namespace updater {

QStringList decodeArguments(const std::vector<std::string> &arguments)
{
    QStringList decoded;
    decoded.reserve(static_cast<qsizetype>(arguments.size()));
    for (const std::string &argument : arguments) {
        // QString::fromUtf8 would drop a leading U+FEFF as a byte-order mark,
        // but it belongs to the argument.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        decoded.append(decoder.decode(QByteArrayView(argument.data(), static_cast<qsizetype>(argument.size()))));
    }
    return decoded;
}

CommandLine splitCommandLine(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(separator);
    if (at < 0) {
        return {arguments, {}};
    }
    return {arguments.first(at), arguments.sliced(at + 1)};
}

std::optional<QString> optionValue(const QStringList &arguments, QStringView name)
{
    const auto match = std::ranges::find_if(arguments, [name](const QString &argument) {
        return argument.startsWith(name);
    });
    if (match == arguments.end()) {
        return std::nullopt;
    }
    // The separator is one character, which may take two UTF-16 units; cutting
    // between them would leave half a character in front of the value.
    qsizetype cut = name.size() + 1;
    if (match->size() > cut && match->at(cut - 1).isHighSurrogate() && match->at(cut).isLowSurrogate()) {
        ++cut;
    }
    return match->mid(cut);
}

bool hasFlag(const QStringList &arguments, QStringView name)
{
    return arguments.contains(name);
}

std::optional<std::uint32_t> processId(QStringView text)
{
    // No sign, blank or other digits that a number conversion would let through.
    if (text.isEmpty() || !std::ranges::all_of(text, [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    if (!ok || value == 0 || value > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

QString usage()
{
    return QStringLiteral(
        "Usage: updater --setup=<setup program> [<option>...] -- [<application> [<argument>...]]\n"
        "\n"
        "Runs the setup program silently, then starts the application again with its arguments.\n"
        "\n"
        "  --setup=<path>     the setup program to run\n"
        "  --launchid=<id>    the id of this run, part of the log file names\n"
        "  --waitpid=<pid>    start the setup only once that process has ended (at most a minute)\n"
        "  --sha256=<hex>     run the setup only if its SHA-256 digest matches\n"
        "  --console          Windows: show the log lines in a console window of its own\n"
        "  --debugupdater     break into the debugger at the start\n"
        "  -h, --help         print this help and exit\n"
        "  --version          print the version and exit\n"
        "  --                 the command that starts the application again follows\n");
}

} // namespace updater
