/*
 * Checks that HwioHandleTable gives the lowest free slot up to its template capacity, then
 * HWIO_NO_HANDLE. remove returns the stored pointer once and frees the slot for reuse. Negative
 * and out-of-range handles find nothing. A shared_ptr taken from get keeps the object alive after
 * its handle is removed.
 */
#include "platform/HwioHandles.h"

#include <gtest/gtest.h>

using platform::HwioHandleTable;

TEST(HwioHandleTable, HandsOutTheLowestFreeHandleAndReusesClosedOnes)
{
    HwioHandleTable<int, 3> table;
    EXPECT_EQ(table.add(std::make_shared<int>(10)), 0);
    EXPECT_EQ(table.add(std::make_shared<int>(11)), 1);
    EXPECT_EQ(table.add(std::make_shared<int>(12)), 2);
    EXPECT_EQ(table.add(std::make_shared<int>(13)), platform::HWIO_NO_HANDLE);

    ASSERT_NE(table.remove(1), nullptr);
    EXPECT_EQ(table.get(1), nullptr);
    EXPECT_EQ(table.add(std::make_shared<int>(14)), 1);
    EXPECT_EQ(*table.get(1), 14);
    EXPECT_EQ(*table.get(2), 12);
}

TEST(HwioHandleTable, UnknownAndOutOfRangeHandlesFindNothing)
{
    HwioHandleTable<int, 2> table;
    for (int handle : {-1, 0, 1, 2, 1000}) {
        EXPECT_EQ(table.get(handle), nullptr) << handle;
        EXPECT_EQ(table.remove(handle), nullptr) << handle;
    }
}

TEST(HwioHandleTable, ADeviceInUseOutlivesTheCloseOfItsHandle)
{
    HwioHandleTable<int> table;
    const int handle = table.add(std::make_shared<int>(7));
    std::shared_ptr<int> inUse = table.get(handle);
    ASSERT_NE(table.remove(handle), nullptr);
    EXPECT_EQ(table.remove(handle), nullptr) << "a handle closes once";
    EXPECT_EQ(*inUse, 7);
}
