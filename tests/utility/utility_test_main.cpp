// Runs every Qt Test class of the utility's tests in one program.
#include <QTemporaryDir>
#include <QtTest>

#include "tests/utility/test_registry.h"
#include "utility/quor_application.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // The user's settings store must never be touched: everything below the
    // configuration root goes to a directory of this run.
    QTemporaryDir ConfigHome;
    if (!ConfigHome.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", ConfigHome.path().toLocal8Bit());
    quor::TQuorApplication App(argc, argv);
    int Failed = 0;
    for (auto& Factory : quor::test::TestFactories()) {
        auto Test = Factory();
        Failed += QTest::qExec(Test.get(), argc, argv);
    }
    return Failed == 0 ? 0 : 1;
}
