#include "command_line.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <algorithm>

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

} // namespace updater
