// Runs every Qt Test class of the utility's tests in one program.
// "--class=Name" runs only that class; other arguments go to Qt Test.
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <vector>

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

    QByteArray OnlyClass;
    std::vector<char*> Args;
    for (int I = 0; I < argc; ++I) {
        if (std::strncmp(argv[I], "--class=", 8) == 0)
            OnlyClass = argv[I] + 8;
        else
            Args.push_back(argv[I]);
    }
    int ArgCount = static_cast<int>(Args.size());
    Args.push_back(nullptr);

    quor::TQuorApplication App(ArgCount, Args.data());
    int Failed = 0;
    for (auto& Factory : quor::test::TestFactories()) {
        auto Test = Factory();
        if (!OnlyClass.isEmpty() && OnlyClass != Test->metaObject()->className() &&
            !QByteArray(Test->metaObject()->className()).endsWith("::" + OnlyClass))
            continue;
        Failed += QTest::qExec(Test.get(), ArgCount, Args.data());
    }
    return Failed == 0 ? 0 : 1;
}
