#pragma once

// Bridge from the framework's own diagnostics to flog.

#include <QString>
#include <QtGlobal>

namespace flog {

// Installed with qInstallMessageHandler: logs every framework message on
// flog::global_logger with the framework's location and the field "category".
// A fatal message is logged, then breaks into an attached debugger and aborts.
void flog_qt_message_handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

} // namespace flog
