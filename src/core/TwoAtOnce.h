#pragma once

#include <functional>

// Runs two independent pieces of work at once, the second on a thread of its own,
// and waits for both. False when either threw: the caller then does the work some
// other way, and learns there what fails.
bool RunTwoAtOnce(const std::function<void()> &first, const std::function<void()> &second);
