#include <flog/flog.h>
#include <utils/build_identity.h>

#include <QCoreApplication>
#include <QStringList>

#include <memory>

int main(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);
    flog::global_logger.add_hook(std::make_unique<flog::stdout_hook>());
    FLOG_INFO(flog::global_logger) << "consumer started" << flog::field("version", utils::version())
                                   << flog::field("args", QCoreApplication::arguments().mid(1));
    return 0;
}
