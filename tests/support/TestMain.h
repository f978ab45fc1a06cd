#pragma once

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace test {

// The body of the main() of every Qt test program: the application object
// (a QApplication for the widget tests), then the tests. environment
// (GoogleTest owns it; may be null) is set up before the first test and torn
// down after the last, and not at all when the tests are only listed.
template <typename Application = QCoreApplication>
int runQtTests(int argc, char** argv, ::testing::Environment* environment = nullptr)
{
    Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (environment)
        ::testing::AddGlobalTestEnvironment(environment);
    return RUN_ALL_TESTS();
}

} // namespace test
