// The floor for the updater's start-up and memory: a program that only
// constructs the framework's application object, says so on standard output
// and exits.

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);
    std::fputs("application object constructed\n", stdout);
    std::fflush(stdout);
    return 0;
}
