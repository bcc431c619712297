#include "process_end.h"

#include <utility>

#if defined(Q_OS_WIN)
#include <QWinEventNotifier>

namespace updater {
class ProcessEnd::Notifier : public QWinEventNotifier {
public:
    explicit Notifier(const platform::process_handle &process)
        : QWinEventNotifier(reinterpret_cast<Qt::HANDLE>(process.native()))
    {
    }
};
} // namespace updater
#else
#include <QSocketNotifier>

namespace updater {
// A process descriptor polls readable once its process has ended.
class ProcessEnd::Notifier : public QSocketNotifier {
public:
    explicit Notifier(const platform::process_handle &process)
        : QSocketNotifier(static_cast<qintptr>(process.native()), QSocketNotifier::Read)
    {
    }
};
} // namespace updater
#endif

namespace updater {

ProcessEnd::ProcessEnd(platform::process_handle process)
    : handle(std::move(process))
    , notifier(std::make_unique<Notifier>(handle))
{
    connect(notifier.get(), &Notifier::activated, this, [this] {
        // An ended process stays signalled: the notifier would fire again and again.
        stop();
        emit ended();
    });
}

ProcessEnd::~ProcessEnd()
{
    // The notifier lets go of the handle before the handle is closed.
    notifier.reset();
}

bool ProcessEnd::running() const
{
    return platform::process_running(handle);
}

platform::result<std::uint32_t> ProcessEnd::exitCode() const
{
    return platform::process_exit_code(handle);
}

void ProcessEnd::stop()
{
    notifier->setEnabled(false);
}

} // namespace updater
