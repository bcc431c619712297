#include "platform/platform.h"

#include <csignal>

namespace platform {

void debugger_output(const char16_t * /*text*/)
{
}

namespace {
void ignore_signal(int /*signal*/)
{
}
} // namespace

void survive_broken_pipes()
{
    // A handler rather than SIG_IGN: an ignored signal stays ignored across exec
    // and would reach the setup program and the relaunched application, while a
    // caught one is reset to the default there.
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

} // namespace platform
