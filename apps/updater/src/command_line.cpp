#include "command_line.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <utility>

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

namespace {

// Whether argument gives the value option name, and no longer one that begins
// with name.
bool givesOption(const QString &argument, QStringView name)
{
    return argument.startsWith(name) && std::ranges::none_of(options, [&](const Option &other) {
               return other.kind != OptionKind::flag && other.name.size() > name.size()
                      && other.name.startsWith(name) && argument.startsWith(other.name);
           });
}

bool knownArgument(const QString &argument)
{
    return std::ranges::any_of(options, [&](const Option &option) {
        if (option.kind == OptionKind::flag) {
            return argument == option.name || (!option.alias.isEmpty() && argument == option.alias);
        }
        return argument.startsWith(option.name);
    });
}

// The argument less the name and the one separator character after it.
QString valueOf(const QString &argument, QStringView name)
{
    // The separator is one character, which may take two UTF-16 units; cutting
    // between them would leave half a character in front of the value.
    qsizetype cut = name.size() + 1;
    if (argument.size() > cut && argument.at(cut - 1).isHighSurrogate() && argument.at(cut).isLowSurrogate()) {
        ++cut;
    }
    return argument.mid(cut);
}

QStringList::const_iterator firstGiving(const QStringList &arguments, QStringView name)
{
    return std::ranges::find_if(arguments, [name](const QString &argument) { return givesOption(argument, name); });
}

} // namespace

std::optional<QString> optionValue(const QStringList &arguments, QStringView name)
{
    const auto match = firstGiving(arguments, name);
    if (match == arguments.end()) {
        return std::nullopt;
    }
    return valueOf(*match, name);
}

QStringList optionValues(const QStringList &arguments, QStringView name)
{
    QStringList values;
    for (const QString &argument : arguments) {
        if (givesOption(argument, name)) {
            values.append(valueOf(argument, name));
        }
    }
    return values;
}

UnknownArguments unknownArguments(const QStringList &updaterArguments)
{
    UnknownArguments unknown;
    for (const QString &argument : updaterArguments.sliced(std::min<qsizetype>(1, updaterArguments.size()))) {
        if (knownArgument(argument)) {
            continue;
        }
        (argument.startsWith(u'-') ? unknown.options : unknown.others).append(argument);
    }
    return unknown;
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

Request parseRequest(const QStringList &arguments)
{
    const CommandLine commandLine = splitCommandLine(arguments);
    const QStringList &own = commandLine.updaterArguments;
    Request request;
    request.relaunch = commandLine.relaunchArguments;
    request.updaterArguments = own;
    request.separated = arguments.contains(separator);
    if (const auto setup = firstGiving(own, setupOption); setup != own.end()) {
        request.setupArgument = setup - own.begin();
        request.setup = valueOf(*setup, setupOption);
    }
    request.launchId = optionValue(own, launchIdOption).value_or(QString());
    if (std::optional<QString> pid = optionValue(own, waitPidOption)) {
        request.waitFor = WaitRequest{.given = *pid, .pid = processId(*pid)};
    }
    request.sha256 = optionValue(own, sha256Option);
    request.publisher = optionValue(own, publisherOption);
    if (std::optional<QString> installer = optionValue(own, installerOption)) {
        request.installerName = std::move(*installer);
        request.installer = installerKind(request.installerName);
    }
    request.setupArguments = optionValues(own, setupArgumentOption);
    request.relaunchUnchanged = hasFlag(own, relaunchUnchangedOption);
    request.console = hasFlag(own, consoleOption);
    request.debugUpdater = hasFlag(own, debugUpdaterOption);
    request.help = hasFlag(own, helpOption) || hasFlag(own, shortHelpOption);
    request.version = hasFlag(own, versionOption);
    request.originFolder = optionValue(own, originFolderOption);
    request.unknown = unknownArguments(own);
    return request;
}

Request parseRequest(const std::vector<std::string> &arguments)
{
    return parseRequest(decodeArguments(arguments));
}

QString usage()
{
    const auto label = [](const Option &option) {
        QString name = option.name.toString();
        if (!option.value.isEmpty()) {
            name += u'=' + option.value.toString();
        }
        return option.alias.isEmpty() ? name : option.alias.toString() + QStringLiteral(", ") + name;
    };
    // The help column; a longer label has its help on the lines below it.
    constexpr qsizetype width = 19;
    const auto line = [](const QString &name, QStringView help) {
        const QString indent(width + 2, u' ');
        QString text = QStringLiteral("  ") + name;
        text = text.size() < indent.size() ? text.leftJustified(indent.size()) : text + u'\n' + indent;
        const QList<QStringView> parts = help.split(u'\n');
        for (qsizetype i = 0; i < parts.size(); ++i) {
            text += (i == 0 ? QString() : indent) + parts[i].toString() + u'\n';
        }
        return text;
    };
    QString text = QStringLiteral(
        "Usage: updater --setup=<setup program> [<option>...] -- [<application> [<argument>...]]\n"
        "\n"
        "Runs the setup program silently, then starts the application again with its arguments.\n"
        "\n");
    for (const Option &option : options) {
        if (!option.internal) {
            text += line(label(option), option.help);
        }
    }
    return text + line(separator.toString(), u"the command that starts the application again follows");
}

} // namespace updater
