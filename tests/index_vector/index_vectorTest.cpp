/*
 * Checks that push_back hands out IDs counting up from zero and that a handle made from one ID
 * still reads its element after a thousand more pushes. Also checks which pairs isValid accepts,
 * and that a default handle is invalid.
 */
#include "index_vector/index_vector.h"

#include <gtest/gtest.h>

#include <string>

TEST(IndexVectorTest, IdsStayValidWhileTheStorageGrows)
{
    siv::Vector<std::string> vector;
    EXPECT_EQ(vector.push_back("zero"), 0u);
    const siv::ID one = vector.push_back("one");
    EXPECT_EQ(one, 1u);
    const siv::Handle<std::string> handle = vector.createHandle(one);
    for (int n = 0; n < 1000; ++n)
        vector.push_back(std::to_string(n));

    EXPECT_EQ(vector.size(), 1002u);
    EXPECT_TRUE(handle.isValid());
    EXPECT_EQ(handle.getID(), 1u);
    EXPECT_EQ(*handle, "one");
    EXPECT_EQ(handle->size(), 3u);
    EXPECT_EQ(vector[0], "zero");
    // Index 1001 is the last element: the two named strings plus the thousand numbers.
    EXPECT_EQ(vector[1001], "999");
}

TEST(IndexVectorTest, ValidityOfIdsAndHandles)
{
    siv::Vector<int> vector;
    EXPECT_FALSE(siv::Handle<int>().isValid());
    EXPECT_FALSE(vector.isValid(0, 0));
    vector.push_back(7);
    EXPECT_TRUE(vector.isValid(0, 0));
    EXPECT_FALSE(vector.isValid(0, 1));
    EXPECT_FALSE(vector.isValid(1, 0));
    EXPECT_TRUE(vector.createHandle(0).isValid());
}
