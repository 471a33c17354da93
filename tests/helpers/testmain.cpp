#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <ctime>

int main(int argc, char** argv)
{
    // glibc reads the time zone on its first use, under a lock the thread checker cannot see;
    // read here, before any thread, so that the workers' first file times do not race on it.
    ::tzset();
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
