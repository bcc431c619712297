#include "flog/message_handler.h"

#include "flog/output_hook.h"
#include "utils/debugger.h"

#include <cstdlib>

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
        // Every hook has flushed the line by now; nothing else may run.
        utils::breakIntoDebugger();
        std::abort();
    }
}
