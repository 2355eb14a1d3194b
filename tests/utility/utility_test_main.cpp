// Runs every Qt Test class of the utility's tests in one program.
#include <QApplication>
#include <QtTest>

#include "tests/utility/test_registry.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication App(argc, argv);
    int Failed = 0;
    for (auto& Factory : quor::test::TestFactories()) {
        auto Test = Factory();
        Failed += QTest::qExec(Test.get(), argc, argv);
    }
    return Failed == 0 ? 0 : 1;
}
