#pragma once

// The updater's command line: its own options, then "--" and the command that
// starts the main application again. It is read once, into a Request.

#include "installer.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace updater {

inline constexpr QStringView setupOption = u"--setup";
inline constexpr QStringView launchIdOption = u"--launchid";
inline constexpr QStringView consoleOption = u"--console";
inline constexpr QStringView debugUpdaterOption = u"--debugupdater";
inline constexpr QStringView sha256Option = u"--sha256";
inline constexpr QStringView publisherOption = u"--publisher";
inline constexpr QStringView separator = u"--";
inline constexpr QStringView waitPidOption = u"--waitpid";
inline constexpr QStringView helpOption = u"--help";
inline constexpr QStringView shortHelpOption = u"-h";
inline constexpr QStringView versionOption = u"--version";
inline constexpr QStringView installerOption = u"--installer";
inline constexpr QStringView setupArgumentOption = u"--setup-arg";
inline constexpr QStringView relaunchUnchangedOption = u"--relaunch-unchanged";
// The installer kind when "--installer" is not given.
inline constexpr QStringView defaultInstaller = u"inno";
// Internal, not for callers: the folder of the updater that was started, which
// it hands to its private copy (Windows); the application starts there.
inline constexpr QStringView originFolderOption = u"--origin-folder";

enum class OptionKind {
    // Only the exact argument counts.
    flag,
    // Found by its beginning (see optionValue); the first one counts.
    value,
    // A value option given any number of times; every one counts, in order.
    repeatable,
};

struct Option {
    QStringView name;
    OptionKind kind;
    // How --help shows the value ("<path>"); empty for a flag.
    QStringView value;
    // --help's words for it; each "\n" starts another line.
    QStringView help;
    // A second name of a flag.
    QStringView alias = {};
    // Passed by the updater to itself only: neither --help nor the documents
    // name it.
    bool internal = false;
};

// Every option of the updater, in the order that --help lists them. The
// parsing, --help and the check for unknown options all read it.
inline constexpr std::array options{
    Option{setupOption, OptionKind::value, u"<path>", u"the setup program to run"},
    Option{installerOption, OptionKind::value, u"<kind>",
           u"inno (the default: /SILENT /LOG=<setup log>) or nsis (/S);\n"
           u"on Windows a .msi package is installed by msiexec whatever the kind"},
    Option{setupArgumentOption, OptionKind::repeatable, u"<arg>",
           u"a further argument for the setup, after its switches (repeatable)"},
    Option{launchIdOption, OptionKind::value, u"<id>", u"the id of this run, part of the log file names"},
    Option{waitPidOption, OptionKind::value, u"<pid>",
           u"start the setup only once that process has ended (at most a minute)"},
    Option{sha256Option, OptionKind::value, u"<hex>", u"run the setup only if its SHA-256 digest matches"},
    Option{publisherOption, OptionKind::value, u"<name>",
           u"Windows: run the setup only if it is signed by this publisher\n"
           u"(a signed updater always requires its own publisher)"},
    Option{relaunchUnchangedOption, OptionKind::flag, {},
           u"start the application again also when the update failed before the setup ran"},
    Option{consoleOption, OptionKind::flag, {}, u"Windows: show the log lines in a console window of its own"},
    Option{debugUpdaterOption, OptionKind::flag, {}, u"break into the debugger at the start"},
    Option{helpOption, OptionKind::flag, {}, u"print this help and exit", shortHelpOption},
    Option{versionOption, OptionKind::flag, {}, u"print the version and exit"},
    Option{.name = originFolderOption, .kind = OptionKind::value, .value = u"<folder>", .help = {}, .internal = true},
};

struct CommandLine {
    // Before the first "--", the updater's own path included.
    QStringList updaterArguments;
    // After it: the program to start again, then its arguments.
    QStringList relaunchArguments;
};

// Decodes every argument from UTF-8; malformed bytes become U+FFFD.
QStringList decodeArguments(const std::vector<std::string> &arguments);

// Splits at the first "--"; a later one is an ordinary relaunch argument.
CommandLine splitCommandLine(const QStringList &arguments);

// The first argument that begins with name (case-sensitive), less the name and
// the one separator character after it. Nothing when no argument begins with it.
// An argument that begins with a longer value option is that option's
// ("--setup-arg=x" is no "--setup").
std::optional<QString> optionValue(const QStringList &arguments, QStringView name);

// Every value of a repeatable option, in order.
QStringList optionValues(const QStringList &arguments, QStringView name);

// The updater's arguments (its own path first, which is skipped) that are no
// option of it: no flag exactly, and beginning with no value option.
struct UnknownArguments {
    // Those that begin with "-": meant as an option, but none of the updater's.
    QStringList options;
    // The rest.
    QStringList others;
};
UnknownArguments unknownArguments(const QStringList &updaterArguments);

// Whether one argument is exactly name.
bool hasFlag(const QStringList &arguments, QStringView name);

// A process id as --waitpid takes it: ASCII decimal digits only, from 1 up to
// the largest 32-bit value. Nothing for anything else.
std::optional<std::uint32_t> processId(QStringView text);

// --waitpid as given, and the process id that it names when it is one.
struct WaitRequest {
    QString given{};
    std::optional<std::uint32_t> pid{};
};

// What a command line asks the updater to do, read once and handed down whole.
struct Request {
    // The setup program as given; empty when "--setup" is missing.
    QString setup{};
    // After "--": the program to start again, then its arguments.
    QStringList relaunch{};
    // The id of this run; empty keeps the process's own.
    QString launchId{};
    std::optional<WaitRequest> waitFor{};
    // Given, even empty: an empty digest matches no file, so nothing runs.
    std::optional<QString> sha256{};
    // The setup's signer by name; given, even empty: an empty name names no signer.
    std::optional<QString> publisher{};
    // The kind as "--installer" names it, and the kind when it is one.
    QString installerName = defaultInstaller.toString();
    std::optional<InstallerKind> installer = installerKind(defaultInstaller);
    QStringList setupArguments{};
    bool relaunchUnchanged = false;
    bool console = false;
    bool debugUpdater = false;
    bool help = false;
    bool version = false;
    // The folder of the updater that was started, as it told its copy.
    std::optional<QString> originFolder{};
    // The arguments that are no option of the updater.
    UnknownArguments unknown{};

    // For the copy's command line: the arguments before "--" as given, the
    // program's path first; which of them gave the setup (-1: none); and
    // whether "--" was given.
    QStringList updaterArguments{};
    qsizetype setupArgument = -1;
    bool separated = false;
};

// Reads a whole command line, the program's path first.
Request parseRequest(const QStringList &arguments);
// The same from the program's UTF-8 arguments (see decodeArguments).
Request parseRequest(const std::vector<std::string> &arguments);

// What --help prints: how to call the updater, one line per option.
QString usage();

} // namespace updater
