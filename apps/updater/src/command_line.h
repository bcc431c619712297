#pragma once

// The updater's command line: its own options, then "--" and the command that
// starts the main application again.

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
inline constexpr QStringView separator = u"--";
inline constexpr QStringView waitPidOption = u"--waitpid";
inline constexpr QStringView helpOption = u"--help";
inline constexpr QStringView shortHelpOption = u"-h";
inline constexpr QStringView versionOption = u"--version";
inline constexpr QStringView installerOption = u"--installer";
inline constexpr QStringView setupArgumentOption = u"--setup-arg";
inline constexpr QStringView relaunchUnchangedOption = u"--relaunch-unchanged";
// Internal, not for callers: the folder of the updater that was started, which
// it hands to its private copy (Windows); the application starts there.
inline constexpr QStringView originFolderOption = u"--origin-folder";

// Options that take a value: found by their beginning (see optionValue).
inline constexpr std::array valueOptions{setupOption,  setupArgumentOption, launchIdOption,    waitPidOption,
                                         sha256Option, installerOption,     originFolderOption};
// Options without a value: only the exact argument counts.
inline constexpr std::array flagOptions{consoleOption, debugUpdaterOption, helpOption,
                                        shortHelpOption, versionOption,    relaunchUnchangedOption};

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
QStringList unknownArguments(const QStringList &updaterArguments);

// Whether one argument is exactly name.
bool hasFlag(const QStringList &arguments, QStringView name);

// A process id as --waitpid takes it: ASCII decimal digits only, from 1 up to
// the largest 32-bit value. Nothing for anything else.
std::optional<std::uint32_t> processId(QStringView text);

// What --help prints: how to call the updater, one line per option.
QString usage();

} // namespace updater
