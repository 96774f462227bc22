#include "map/aviation/item_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using vistaro::ItemList;

// Queries and the frequency hand-over keep pointers to items while the list
// grows past its blocks; the items must stay where they were put, in order.
TEST(ItemList, ItemsStayInPlaceAndInOrderPastTheirBlocks) {
    ItemList<std::string> list;
    const std::size_t n = 3 * ItemList<std::string>::kBlock + 5;
    std::vector<const std::string*> where;
    for (std::size_t i = 0; i < n; ++i)
        where.push_back(&list.push_back("item " + std::to_string(i)));
    ASSERT_EQ(list.size(), n);
    std::size_t i = 0;
    for (const std::string& item : list) {
        EXPECT_EQ(&item, where[i]);
        EXPECT_EQ(item, "item " + std::to_string(i));
        ++i;
    }
    EXPECT_EQ(i, n);
    EXPECT_EQ(&list[ItemList<std::string>::kBlock], where[ItemList<std::string>::kBlock]);
    EXPECT_EQ(list.back(), "item " + std::to_string(n - 1));
}

TEST(ItemList, ClearEndsEveryItem) {
    auto held = std::make_shared<int>(7);
    ItemList<std::shared_ptr<int>> list;
    for (std::size_t i = 0; i < ItemList<int>::kBlock + 1; ++i)
        list.push_back(std::shared_ptr<int>(held));
    EXPECT_EQ(held.use_count(), static_cast<long>(ItemList<int>::kBlock + 2));
    list.clear();
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
    list.push_back(std::shared_ptr<int>(held));  // usable again after clearing
    EXPECT_EQ(list.size(), 1u);
}
