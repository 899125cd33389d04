#pragma once

#include <functional>
#include <thread>

// A piece of work running on a thread of its own from construction until it is
// waited for. Destruction waits too, so the work never outlives what it uses.
class BackgroundWork {
public:
    explicit BackgroundWork(std::function<void()> work);
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork &) = delete;
    BackgroundWork &operator=(const BackgroundWork &) = delete;

    // Waits for the work to end; false when it threw.
    bool Wait();

private:
    bool m_failed = false;
    std::thread m_thread;
};

// Runs two independent pieces of work at once, the second in the background, and
// waits for both. False when either threw: the caller then does the work some other
// way, and learns there what fails.
bool RunTwoAtOnce(const std::function<void()> &first, const std::function<void()> &second);
