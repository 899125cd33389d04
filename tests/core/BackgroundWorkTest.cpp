#include "core/AppError.h"
#include "core/BackgroundWork.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

// Both pieces of work run to their end, whichever of them throws, and what throws is
// said by false, never thrown on: the caller then does the work some other way.
TEST(BackgroundWorkTest, RunTwoAtOnceIsFalseWhenTheWorkThrew)
{
    const struct {
        const char *what;
        bool firstThrows, secondThrows;
        bool result;
    } cases[] = {
        {"neither throws", false, false, true},
        {"the first throws", true, false, false},
        {"the second throws", false, true, false},
        {"both throw", true, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool firstDone = false, secondDone = false;
        std::thread::id secondThread;
        const bool result = RunTwoAtOnce(
            [&] {
                if (c.firstThrows)
                    throw AppError(QStringLiteral("first"));
                firstDone = true;
            },
            [&] {
                secondThread = std::this_thread::get_id();
                if (c.secondThrows)
                    throw std::runtime_error("second");   // not only the program's own errors
                secondDone = true;
            });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(firstDone, !c.firstThrows);
        EXPECT_EQ(secondDone, !c.secondThrows);   // waited for, also when the first threw
        EXPECT_NE(secondThread, std::this_thread::get_id());   // in the background
    }
}

// A background work's failure is kept for Wait, and destruction waits for the work.
TEST(BackgroundWorkTest, WaitSaysWhetherTheWorkThrewAndDestructionWaits)
{
    bool done = false;
    {
        BackgroundWork work([&done] { done = true; });
    }
    EXPECT_TRUE(done);
    BackgroundWork failing([] { throw AppError(QStringLiteral("failed")); });
    EXPECT_FALSE(failing.Wait());
    EXPECT_FALSE(failing.Wait());   // asked again, it still says so
    BackgroundWork working([] {});
    EXPECT_TRUE(working.Wait());
}
