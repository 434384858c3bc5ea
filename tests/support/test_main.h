/*
 * Replaces QtTest's main macros: each runs the same setup and QTest::qExec, then hands the exit
 * code to varazoz::platform::endProcess instead of returning from main. The test runs inside a
 * lambda, so the application object and the test object are destroyed before endProcess is called.
 */
#pragma once

// A test program's main: QtTest's own, ending the process as the client does (platform/process_end.h), so that
// a test program ends where the client would.

#include "platform/process_end.h"

#include <QTest>

// __VA_ARGS__ is the application setup macro; it expands after callInitMain and before the test
// object is built, so the application exists while the test object is constructed.
#define VARAZOZ_TEST_MAIN_WRAPPER(TestObject, ...)                                                               \
    int main(int argc, char *argv[])                                                                             \
    {                                                                                                            \
        const int code = [&] {                                                                                   \
            QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                   \
            __VA_ARGS__                                                                                          \
            TestObject tc;                                                                                       \
            QTEST_SET_MAIN_SOURCE_PATH                                                                           \
            return QTest::qExec(&tc, argc, argv);                                                                \
        }();                                                                                                     \
        varazoz::platform::endProcess(code);                                                                     \
    }

// In place of QTEST_MAIN and QTEST_GUILESS_MAIN.
#define VARAZOZ_TEST_MAIN(TestObject) VARAZOZ_TEST_MAIN_WRAPPER(TestObject, QTEST_MAIN_SETUP())
// Builds a QCoreApplication, so no GUI platform plugin is loaded.
#define VARAZOZ_TEST_GUILESS_MAIN(TestObject) \
    VARAZOZ_TEST_MAIN_WRAPPER(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
