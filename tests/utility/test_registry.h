// Qt Test classes register here so that one program runs them all.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

namespace quor::test {

using TTestFactory = std::function<std::unique_ptr<QObject>()>;

inline std::vector<TTestFactory>& TestFactories() {
    static std::vector<TTestFactory> Factories;
    return Factories;
}

template <class T>
struct TRegisterTest {
    TRegisterTest() {
        TestFactories().push_back([] { return std::make_unique<T>(); });
    }
};

} // namespace quor::test

#define QUOR_REGISTER_TEST(Class) static ::quor::test::TRegisterTest<Class> Register##Class;
