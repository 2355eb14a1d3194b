// Quor Fill: fills the shade warehouse locations of a Quor database, in its
// window, or headless with --fill.
#include <QCoreApplication>
#include <iostream>

#include "utility/headless_fill.h"
#include "utility/quor_application.h"

int main(int argc, char** argv) {
    QStringList Arguments;
    for (int I = 1; I < argc; ++I) Arguments << QString::fromLocal8Bit(argv[I]);
    if (quor::WantsHeadless(Arguments)) {
        QCoreApplication App(argc, argv);
        return quor::HeadlessMain(Arguments, std::cin, std::cout, std::cerr);
    }
    quor::TQuorApplication App(argc, argv);
    return quor::RunQuorFill(App, std::cerr);
}
