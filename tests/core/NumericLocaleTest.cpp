/*
 * Checks two things against a Russian C locale. UseCNumericLocale gives the whole process point
 * decimals while LC_TIME and LC_CTYPE stay Russian. A CNumericLocaleScope gives point decimals
 * only to its own thread, and only until the scope ends.
 */
#include "TestSupport.h"
#include "core/NumericLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// What printf makes of 0.7, as libraries that write files with it would write it.
std::string Printed()
{
    // snprintf follows LC_NUMERIC, so the separator shows which numeric locale is in force: "0,70"
    // under the Russian locale, "0.70" under C.
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 0.7);
    return text;
}

} // namespace

TEST(NumericLocaleTest, CNumbersForTheProcessKeepTheRestOfTheUsersLocale)
{
    const RussianCLocale russian;
    ASSERT_TRUE(russian.installed()) << RussianCLocale::Missing;
    ASSERT_EQ(Printed(), "0,70");
    UseCNumericLocale();
    EXPECT_EQ(Printed(), "0.70");
    EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), RussianCLocale::Name);
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), RussianCLocale::Name);
}

TEST(NumericLocaleTest, ScopeGivesOnlyThisThreadPointNumbersAndThenTheLocaleBack)
{
    const RussianCLocale russian;
    ASSERT_TRUE(russian.installed()) << RussianCLocale::Missing;
    std::string inScope, otherThread;
    {
        const CNumericLocaleScope pointNumbers;
        inScope = Printed();
        // The thread is joined inside the scope, so it prints while the scope is in force and
        // still gets a comma.
        std::thread([&otherThread] { otherThread = Printed(); }).join();
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), RussianCLocale::Name);   // the process's is untouched
    }
    EXPECT_EQ(inScope, "0.70");
    EXPECT_EQ(otherThread, "0,70");
    EXPECT_EQ(Printed(), "0,70");
}
