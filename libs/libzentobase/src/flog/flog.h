#pragma once

// Everything a program needs to log with flog: the log statement and throw-site
// macros, flog::global_logger, flog::field, the output hooks, the rendering of
// the framework's types and the bridge for the framework's own messages.
//
//   #include <flog/flog.h>
//   flog::global_logger.add_hook(std::make_unique<flog::stdout_hook>());
//   FLOG_INFO(flog::global_logger) << "download finished" << flog::field("bytes", size);

#include "flog/call_site.h"
#include "flog/entry.h"
#include "flog/exception.h"
#include "flog/field.h"
#include "flog/hooks.h"
#include "flog/level.h"
#include "flog/message_handler.h"
#include "flog/logger.h"
#include "flog/output_hook.h"
#include "flog/qt.h"
