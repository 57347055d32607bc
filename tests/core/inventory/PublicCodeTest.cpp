/*
 * Checks how a listing's id, its group and the agent's number combine into a public code, for ads
 * and for the alerts tab. The ad code depends on the group and can be refused, while the alerts
 * code takes no group and gives a text for every id tried here.
 */
#include "inventory/PublicCode.h"

#include <gtest/gtest.h>

using namespace torvela;

// Group 5 joins the digits and subtracts the agent: 1-23 gives 123 - 45 = 78. Group 9 keeps the
// first part and subtracts from the last: AB-200 gives AB-155, and 200, being both parts at once,
// gives 200-155. The 20-digit id does not fit in 64 bits.
TEST(PublicCode, ByGroupOfTheListing) {
    struct Case {
        const char* id;
        long long group;
        long long agent;
        const char* code; // nullptr: not a whole number
    };
    for (const Case& c :
         {Case{"1-23", 5, 45, "78"}, Case{"523", 1, 600, "-77"}, Case{"12-34-5", 7, 0, "12345"},
          Case{"AB-200", 9, 45, "AB-155"}, Case{"200", 9, 45, "200-155"}, Case{"X-Y-10", 1000, 3, "X-7"},
          Case{"AB-200", 2, 45, "AB-155"}, Case{"OUT", 2, 45, "OUT-OUT"}, Case{"CC-OUT", 2, 45, "CC-OUT"},
          Case{"CC-OUT", 9, 45, nullptr}, Case{"AB-12", 5, 45, nullptr}, Case{"-", 3, 1, nullptr},
          Case{"99999999999999999999", 3, 1, nullptr}}) {
        auto code = adPublicCode(c.id, c.group, c.agent);
        if (c.code) {
            ASSERT_TRUE(code) << c.id;
            EXPECT_EQ(*code, c.code) << c.id << " group " << c.group;
        } else {
            EXPECT_FALSE(code) << c.id << " group " << c.group;
        }
    }
}

// Middle parts are dropped, and a last part that is not a number is kept as it stands, so A-B-x1
// gives A-x1.
TEST(PublicCode, OfTheAlertsTab) {
    struct Case {
        const char* id;
        long long agent;
        const char* code;
    };
    for (const Case& c :
         {Case{"H-523", 30, "H-493"}, Case{"523", 30, "493"}, Case{"A-B-523", 30, "A-493"}, Case{"523", 600, "-77"},
          Case{"H-OUT", 30, "H-OUT"}, Case{"ABC", 30, "ABC"}, Case{"A-B-x1", 30, "A-x1"}})
        EXPECT_EQ(alertsPublicCode(c.id, c.agent), c.code) << c.id;
}
