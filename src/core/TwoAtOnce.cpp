/*
 * Runs both callables in parallel, joins the thread and reports whether neither threw.
 */
#include "core/TwoAtOnce.h"

#include <thread>

bool RunTwoAtOnce(const std::function<void()> &first, const std::function<void()> &second)
{
    bool secondFailed = false;
    std::thread other([&] {
        try {
            second();
        } catch (...) {
            secondFailed = true;
        }
    });
    bool firstFailed = false;
    try {
        first();
    } catch (...) {
        firstFailed = true;
    }
    // Joined before secondFailed is read.
    other.join();
    return !firstFailed && !secondFailed;
}
