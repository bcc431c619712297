#pragma once

#include "platform/processes.h"
#include "platform/result.h"

#include <QObject>

#include <cstdint>
#include <memory>

namespace updater {

// Tells inside the event loop, once, that a process has ended. It watches the
// process itself, never its id, which the system may give to a new process
// meanwhile. Both the wait for the application and the elevated setup use it.
class ProcessEnd : public QObject {
    Q_OBJECT

public:
    // Takes over an open handle of platform::open_process or
    // platform::start_elevated.
    explicit ProcessEnd(platform::process_handle process);
    ~ProcessEnd() override;

    ProcessEnd(const ProcessEnd &) = delete;
    ProcessEnd &operator=(const ProcessEnd &) = delete;

    // Whether the process still runs.
    bool running() const;
    // Its exit code once it has ended (Windows; see platform::process_exit_code).
    platform::result<std::uint32_t> exitCode() const;

    // No ended() from now on.
    void stop();

signals:
    void ended();

private:
    // The system's notifier on the handle: QWinEventNotifier on Windows,
    // QSocketNotifier on a Linux process descriptor.
    class Notifier;

    platform::process_handle handle;
    std::unique_ptr<Notifier> notifier;
};

} // namespace updater
