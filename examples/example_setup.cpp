// A stand-in for the product's setup program: takes the installer switches the
// updater passes ("/SILENT" and "/LOG=" followed by a path), writes a few lines
// to that log and ends with the exit code that EXAMPLE_SETUP_EXIT_CODE names
// (0 when unset). The value "crash" ends it abnormally instead.
//
//   EXAMPLE_SETUP_EXIT_CODE=3 example_setup /SILENT /LOG=/tmp/setup.log

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::string environment(const char *name)
{
    const char *const value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

int main(int argc, char **argv)
{
    bool silent = false;
    std::string logPath;
    std::string arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        arguments += (i > 1 ? " " : "") + std::string(argument);
        if (argument == "/SILENT") {
            silent = true;
        } else if (argument.starts_with("/LOG=")) {
            logPath = argument.substr(5);
        }
    }

    std::ofstream logFile;
    if (!logPath.empty()) {
        logFile.open(logPath, std::ios_base::app);
    }
    std::ostream &log = logFile.is_open() ? logFile : std::cout;
    const auto line = [&log](const std::string &text) { log << "example setup: " << text << std::endl; };

    line("started with arguments: " + arguments);
    line(silent ? "silent mode, no questions asked" : "interactive mode (pass /SILENT to skip questions)");

    // Lets a demo show that the updater waits for the setup.
    const std::string seconds = environment("EXAMPLE_SETUP_SECONDS");
    if (!seconds.empty()) {
        line("installing for " + seconds + " s");
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(seconds.c_str())));
    }

    const std::string outcome = environment("EXAMPLE_SETUP_EXIT_CODE");
    if (outcome == "crash") {
        line("crashing on purpose");
        std::abort();
    }
    const int exitCode = outcome.empty() ? 0 : std::atoi(outcome.c_str());
    line(exitCode == 0 ? "installed, exit code 0" : "failed, exit code " + std::to_string(exitCode));
    return exitCode;
}
