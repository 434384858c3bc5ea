/*
 * Builds a test copy of Timing in which each listed duration is divided by a factor, and no wait
 * shrinks to zero.
 */
#include "timing.h"

#include <algorithm>

namespace varazoz {

Timing Timing::scaled(int factor) const
{
    // A factor below 1 counts as 1, and the integer quotient is raised to at least 1 ms: with
    // factor 1000, engineSettle 900ms gives 0, which becomes 1ms, and repairMax 15000ms gives
    // 15ms.
    const auto div = [factor](milliseconds value) { return std::max(milliseconds(1), value / std::max(factor, 1)); };
    Timing t = *this;
    // onboardAttempts is a count, not a duration, so it is not in this list and keeps its value.
    for (milliseconds *value : { &t.engineSettle, &t.stopAfterTerminate, &t.stopAfterKill, &t.appTerminateGrace,
             &t.verifyDelay, &t.healthInterval, &t.repairStep, &t.repairMax, &t.configRefreshInterval,
             &t.freeHourMinimum, &t.freeHourStep, &t.freeHourWarning, &t.autoNodePoll, &t.controllerConnectTimeout,
             &t.controllerReceiveTimeout, &t.controllerDelayReceiveTimeout, &t.apiConnectTimeout, &t.apiReceiveTimeout,
             &t.exitIpConnectTimeout, &t.exitIpReceiveTimeout, &t.onboardRetryDelay, &t.splashMinimum,
             &t.updateCheckMessage, &t.transientMessage }) {
        *value = div(*value);
    }
    return t;
}

} // namespace varazoz
