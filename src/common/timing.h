#pragma once

#include <chrono>

namespace varazoz {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Every duration the client waits for, in one place. The defaults are the production figures; tests hand
// services a shrunken copy so that nothing in a test waits for a real production duration.
struct Timing
{
    // Desktop engine
    milliseconds engineSettle = 900ms; // the core counts as up once it has survived this long
    milliseconds stopAfterTerminate = 3000ms; // graceful end, then kill
    milliseconds stopAfterKill = 2000ms;
    milliseconds appTerminateGrace = 800ms; // own SIGINT/SIGTERM: terminate the core, wait, kill

    // VPN controller
    milliseconds verifyDelay = 1200ms; // before the exit-address check
    milliseconds healthInterval = 20000ms;
    milliseconds repairStep = 2000ms; // repair delay = step x attempt ...
    milliseconds repairMax = 15000ms; // ... capped here
    milliseconds configRefreshInterval = 21600000ms; // refresh of the configuration while connected
    milliseconds freeHourMinimum = 1000ms;
    // A longer free hour is waited for in steps of this, each measured against the clock (a timer holds an
    // int of milliseconds, about 24.8 days).
    milliseconds freeHourStep = 86400000ms;
    // How long before the free hour's end the user is told that it is about to end.
    milliseconds freeHourWarning = 300000ms;

    // Node selection
    milliseconds autoNodePoll = 2000ms;
    milliseconds controllerConnectTimeout = 2000ms;
    milliseconds controllerReceiveTimeout = 2000ms;
    milliseconds controllerDelayReceiveTimeout = 5000ms;

    // Backend
    milliseconds apiConnectTimeout = 7000ms;
    milliseconds apiReceiveTimeout = 15000ms;
    milliseconds exitIpConnectTimeout = 7000ms;
    milliseconds exitIpReceiveTimeout = 10000ms;
    milliseconds onboardRetryDelay = 1200ms;
    int onboardAttempts = 3;

    // Screens
    milliseconds splashMinimum = 400ms;
    milliseconds updateCheckMessage = 1000ms;
    milliseconds transientMessage = 4000ms; // how long a message at the bottom of the window stays

    // A copy with every duration divided by `factor` (at least 1 ms), for tests.
    [[nodiscard]] Timing scaled(int factor) const;
};

} // namespace varazoz
