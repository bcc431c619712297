// A stand-in for the main application: shows that it was started again and
// with which arguments, on standard output and in the file
// "example-app-relaunched.txt" of the product's data folder (beside "logs").

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);

    QString report;
    QTextStream out(&report);
    out << "example corventa app: started again at " << QDateTime::currentDateTime().toString(Qt::ISODate) << '\n';
    out << "working directory: " << QDir::currentPath() << '\n';
    out << "argument count: " << arguments.size() << '\n';
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        out << "argument " << i + 1 << ": " << arguments[i] << '\n';
    }
    out.flush();

    const QString directory =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/corventa");
    QDir().mkpath(directory);
    QFile file(directory + QStringLiteral("/example-app-relaunched.txt"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(report.toUtf8());
    }
    // Last: the updater's console may be gone, and with it this output.
    std::fputs(report.toUtf8().constData(), stdout);
    return 0;
}
