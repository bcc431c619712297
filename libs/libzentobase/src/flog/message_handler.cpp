#include "flog/message_handler.h"

#include "flog/logger.h"
#include "platform/debugging.h"

#include <cstdlib>

namespace flog {

namespace {

flog::level level_of(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return flog::level::debug;
    case QtWarningMsg:
        return flog::level::warning;
    case QtCriticalMsg:
        return flog::level::error;
    case QtFatalMsg:
        return flog::level::critical;
    case QtInfoMsg:
        return flog::level::info;
    }
    return flog::level::debug;
}

} // namespace

void flog_qt_message_handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    flog::global_logger.log(level_of(type), context.file, context.line, context.function)
        << message.toStdString() << flog::field("category", context.category);
    if (type == QtFatalMsg) {
        // Every hook has flushed the line by now; nothing else may run. A
        // debugger gets the chance to look first; without one the break would
        // end the process before the abort could.
        if (platform::debugger_present()) {
            platform::debug_break();
        }
        std::abort();
    }
}

} // namespace flog
