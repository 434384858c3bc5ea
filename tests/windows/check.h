#pragma once

// A small test harness for the Windows platform tests: plain C++ and Win32, so that it builds with mingw-w64
// and runs under Wine as well as on Windows.
//
//   TEST(name) { ... }          registers a test
//   CHECK(condition)            fails the running test with the condition's text
//   CHECK_EQ(actual, expected)  fails with both values printed
//   ROW(text)                   names the row of a table of cases in failure messages (scoped)
//   WINE_LIMIT(reason)          ends the running test as "not confirmable under Wine"; only under Wine, where
//                               the behaviour depends on something Wine does not implement. On Windows the
//                               same call fails the test.
//
// runAll() prints one line per test and the summary line
//   "windows tests: <passed> passed, <failed> failed, <n> not confirmable under Wine"
// and returns the process exit code (0 when nothing failed).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "wine.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace wincheck {

struct Failure
{
    std::string message;
};

struct NotConfirmable
{
    std::string reason;
};

using varazoz::test::runningUnderWine;

inline std::vector<std::string> &rows()
{
    static std::vector<std::string> stack;
    return stack;
}

class Row
{
public:
    explicit Row(std::string text) { rows().push_back(std::move(text)); }
    ~Row() { rows().pop_back(); }
    Row(const Row &) = delete;
    Row &operator=(const Row &) = delete;
};

[[noreturn]] inline void fail(const char *file, int line, const std::string &what)
{
    std::ostringstream text;
    const std::string path(file);
    text << path.substr(path.find_last_of("/\\") + 1) << ':' << line << ": " << what;
    for (const std::string &row : rows())
        text << " [" << row << ']';
    throw Failure { text.str() };
}

template <typename T> std::string show(const T &value)
{
    using U = std::decay_t<T>;
    std::ostringstream text;
    if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, const char *> || std::is_same_v<U, char *>)
        text << '"' << value << '"';
    else if constexpr (std::is_same_v<U, std::wstring>) {
        text << "L\"";
        for (const wchar_t c : value)
            text << (c < 0x80 ? static_cast<char>(c) : '?');
        text << '"';
    } else if constexpr (std::is_pointer_v<U>)
        text << static_cast<const void *>(value);
    else
        text << value;
    return text.str();
}

struct TestCase
{
    const char *name;
    void (*run)();
};

inline std::vector<TestCase> &registry()
{
    static std::vector<TestCase> tests;
    return tests;
}

inline bool add(const char *name, void (*run)())
{
    registry().push_back({ name, run });
    return true;
}

// Runs every test whose name contains `filter` (all when it is empty).
inline int runAll(const std::string &filter)
{
    int passed = 0;
    int failed = 0;
    int limited = 0;
    std::printf("windows tests: starting%s\n", runningUnderWine() ? " (under Wine)" : "");
    std::fflush(stdout);
    for (const TestCase &test : registry()) {
        if (!filter.empty() && std::string(test.name).find(filter) == std::string::npos)
            continue;
        rows().clear();
        try {
            test.run();
            ++passed;
            std::printf("ok      %s\n", test.name);
        } catch (const Failure &failure) {
            ++failed;
            std::printf("FAIL    %s: %s\n", test.name, failure.message.c_str());
        } catch (const NotConfirmable &limit) {
            ++limited;
            std::printf("no-wine %s: not confirmable under Wine: %s\n", test.name, limit.reason.c_str());
        } catch (const std::exception &error) {
            ++failed;
            std::printf("FAIL    %s: exception: %s\n", test.name, error.what());
        }
        std::fflush(stdout);
    }
    std::printf("windows tests: %d passed, %d failed, %d not confirmable under Wine\n", passed, failed, limited);
    std::fflush(stdout);
    return failed == 0 && passed > 0 ? 0 : 1;
}

} // namespace wincheck

#define WINCHECK_CONCAT2(a, b) a##b
#define WINCHECK_CONCAT(a, b) WINCHECK_CONCAT2(a, b)

#define TEST(name)                                                                                                     \
    static void name();                                                                                                \
    static const bool WINCHECK_CONCAT(name, _registered) = wincheck::add(#name, name);                                 \
    static void name()

#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            wincheck::fail(__FILE__, __LINE__, "CHECK(" #condition ")");                                               \
    } while (false)

#define CHECK_EQ(actual, expected)                                                                                     \
    do {                                                                                                               \
        const auto &wincheck_a = (actual);                                                                             \
        const auto &wincheck_e = (expected);                                                                           \
        if (!(wincheck_a == wincheck_e))                                                                               \
            wincheck::fail(__FILE__, __LINE__,                                                                         \
                "CHECK_EQ(" #actual ", " #expected "): " + wincheck::show(wincheck_a)                                  \
                    + " != " + wincheck::show(wincheck_e));                                                            \
    } while (false)

#define ROW(text) const wincheck::Row WINCHECK_CONCAT(wincheck_row_, __LINE__)(text)

#define WINE_LIMIT(reason)                                                                                             \
    do {                                                                                                               \
        if (!wincheck::runningUnderWine())                                                                             \
            wincheck::fail(__FILE__, __LINE__, std::string("failed on Windows: ") + (reason));                         \
        throw wincheck::NotConfirmable { reason };                                                                     \
    } while (false)
