// Quor Fill: fills the shade warehouse locations of a Quor database.
#include <iostream>

#include "utility/quor_application.h"

int main(int argc, char** argv) {
    quor::TQuorApplication App(argc, argv);
    return quor::RunQuorFill(App, std::cerr);
}
