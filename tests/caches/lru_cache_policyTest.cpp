/*
 * Exercises the LRU ordering on its own: Insert adds a key as the most recently used, Touch moves
 * a key to that end, Erase removes it, and ReplCandidate names the least recently used key. A copy
 * must carry an order of its own that changes apart from the original's.
 */
#include "caches/lru_cache_policy.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(LRUCachePolicy, TheCandidateIsTheLeastRecentlyUsedKey)
{
    caches::LRUCachePolicy<std::string> policy;
    policy.Insert("a");
    policy.Insert("b");
    policy.Insert("c");
    EXPECT_EQ(policy.ReplCandidate(), "a");
    policy.Touch("a");
    EXPECT_EQ(policy.ReplCandidate(), "b");
    policy.Erase("b");
    EXPECT_EQ(policy.ReplCandidate(), "c");
}

TEST(LRUCachePolicy, ACopyKeepsItsOwnOrder)
{
    caches::LRUCachePolicy<std::string> original;
    original.Insert("a");
    original.Insert("b");

    caches::LRUCachePolicy<std::string> copy(original);
    copy.Touch("a");
    copy.Erase("b");
    EXPECT_EQ(copy.ReplCandidate(), "a");
    EXPECT_EQ(original.ReplCandidate(), "a");
    original.Touch("a");
    EXPECT_EQ(original.ReplCandidate(), "b");
}
