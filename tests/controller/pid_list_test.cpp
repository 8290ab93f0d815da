/*
 * Checks that pidsNotIn and pidsAlsoIn split one id list by membership in another, and that
 * joinPIDs puts its separator only between ids.
 */
#include "controller/pid_list.h"

#include <gtest/gtest.h>

namespace tovimar {
namespace {

struct ListCase {
    const char* name;
    PIDList list;
    PIDList other;
    PIDList notIn;
    PIDList alsoIn;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of its raw bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class PIDListTest : public ::testing::TestWithParam<ListCase> {};

// The order comes from list, not from other: {"30", "10", "20"} against {"20", "30"} gives "30",
// "20" as the shared ids and leaves "10".
TEST_P(PIDListTest, KeepsTheOrderOfTheFirstList) {
    const ListCase& c = GetParam();
    EXPECT_EQ(pidsNotIn(c.list, c.other), c.notIn);
    EXPECT_EQ(pidsAlsoIn(c.list, c.other), c.alsoIn);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PIDListTest,
    ::testing::Values(ListCase{"EmptyOther", {"3", "1", "2"}, {}, {"3", "1", "2"}, {}},
                      ListCase{"EmptyList", {}, {"1"}, {}, {}},
                      ListCase{"BothEmpty", {}, {}, {}, {}},
                      ListCase{"Mixed", {"30", "10", "20"}, {"20", "30"}, {"10"}, {"30", "20"}},
                      ListCase{"RepeatsKept", {"5", "6", "5"}, {"5"}, {"6"}, {"5", "5"}},
                      // Ids are texts: "07" and "7" are different ids.
                      ListCase{"TextEquality", {"7", "07"}, {"7"}, {"07"}, {"7"}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(JoinPIDs, SeparatesWithTheGivenText) {
    EXPECT_EQ(joinPIDs({"12", "345", "6"}, ", "), "12, 345, 6");
    EXPECT_EQ(joinPIDs({"12"}, ", "), "12");
    EXPECT_EQ(joinPIDs({}, ", "), "");
}

}  // namespace
}  // namespace tovimar
