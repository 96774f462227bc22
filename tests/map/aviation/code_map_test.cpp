#include "map/aviation/code_map.h"

#include <gtest/gtest.h>

#include <string>

using vistaro::CodeMap;

TEST(CodeMap, InsertsFindsAndKeepsInsertionOrderThroughGrowth) {
    CodeMap<int> map;
    EXPECT_EQ(map.find("EDDF"), nullptr);
    for (int i = 0; i < 5000; ++i)
        map["K" + std::to_string(i)] += i;
    map["K7"] += 1000;  // an existing key is not inserted again
    EXPECT_EQ(map.size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        const int* v = map.find("K" + std::to_string(i));
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(*v, i == 7 ? 1007 : i);
    }
    EXPECT_EQ(map.find("K5000"), nullptr);
    EXPECT_EQ(map.find(""), nullptr);
    EXPECT_EQ(map.entries().front().first, "K0");
    EXPECT_EQ(map.entries().back().first, "K4999");
    map[""] = 3;  // the empty code is a key like any other
    EXPECT_EQ(*map.find(""), 3);
}
