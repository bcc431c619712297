// Logs from a static destructor that runs after the global logger's hooks have
// been deleted at exit: the statement must write nothing and touch no freed
// memory (run it under AddressSanitizer). Exit code 0 means it held.
//
// Usage: flog_late_log_test <log file>

#include "flog/call_site.h"
#include "flog/logger.h"
#include "flog/hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Plain storage only: everything here must outlive the other static objects.
char log_path[4096];
// The end of the line from main, whole: Windows stores the log file in text
// mode, with CR LF.
#if defined(_WIN32)
const char *const main_line_end = " func=main\r\n";
#else
const char *const main_line_end = " func=main\n";
#endif
bool hooks_deleted = false;

bool file_contains(const char *needle)
{
    std::FILE *const file = std::fopen(log_path, "rb");
    if (file == nullptr) {
        return false;
    }
    static char text[1 << 16];
    const std::size_t size = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[size] = '\0';
    return std::strstr(text, needle) != nullptr;
}

class marking_file_hook : public flog::file_hook {
public:
    using flog::file_hook::file_hook;
    ~marking_file_hook() override { hooks_deleted = true; }
};

// Constructed before the global logger, so destroyed after its hooks are gone.
struct late_logger {
    late_logger() = default;
    late_logger(const late_logger &) = delete;
    late_logger &operator=(const late_logger &) = delete;
    ~late_logger()
    {
        if (log_path[0] == '\0') {
            return; // main did not get as far as logging
        }
        if (!hooks_deleted) {
            std::fputs("flog_late_log_test: ran before the hooks were deleted\n", stderr);
            std::_Exit(3);
        }
        FLOG_ERROR(flog::global_logger) << "late statement" << flog::field("k", 1);
        flog::global_logger.set_level(flog::level::debug);
        FLOG_DEBUG(flog::global_logger) << "late statement";
        if (!file_contains("in main") || !file_contains(main_line_end)) {
            std::fputs("flog_late_log_test: the line from main is missing\n", stderr);
            std::_Exit(4);
        }
        if (file_contains("late statement")) {
            std::fputs("flog_late_log_test: a late statement was written\n", stderr);
            std::_Exit(5);
        }
    }
};

#if defined(__GNUC__)
__attribute__((init_priority(101)))
#endif
late_logger late;

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || std::strlen(argv[1]) >= sizeof log_path) {
        std::fputs("usage: flog_late_log_test <log file>\n", stderr);
        return 2;
    }
    std::remove(argv[1]);
    flog::global_logger.add_hook(std::make_unique<marking_file_hook>(argv[1]));
    FLOG_INFO(flog::global_logger) << "in main";
    std::strcpy(log_path, argv[1]);
    return 0;
}
