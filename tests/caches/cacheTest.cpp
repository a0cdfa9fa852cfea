// ctest-labels: threads
#include "caches/cache.hpp"
#include "caches/lru_cache_policy.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Cache = caches::fixed_sized_cache<std::string, int, caches::LRUCachePolicy>;

// Each step is a put (the value is the step's index) or a get of one key.
struct Step {
    // True for a Put; false for a TryGet whose result is ignored.
    bool put;
    std::string key;
};

Step put(const std::string& key)
{
    return {true, key};
}

Step get(const std::string& key)
{
    return {false, key};
}

// One table row: the keys expected to reach the erase callback, in eviction order, and the keys
// still found afterwards. The evicted keys are also checked to be gone.
struct EvictionCase {
    const char* name;
    size_t capacity;
    std::vector<Step> steps;
    std::vector<std::string> evicted;
    std::vector<std::string> remaining;
};

} // namespace

TEST(FixedSizedCache, EvictsTheLeastRecentlyUsedKey)
{
    // Worked case, capacity one: put a, get a, then put b evicts a and put c evicts b, leaving
    // only c. In the absent-get case the miss on x refreshes nothing, so a is still the oldest
    // when c arrives.
    const std::vector<EvictionCase> cases = {
        {"the oldest put leaves first", 3, {put("a"), put("b"), put("c"), put("d"), put("e")}, {"a", "b"},
         {"c", "d", "e"}},
        {"a get counts as a use", 2, {put("a"), put("b"), get("a"), put("c")}, {"b"}, {"a", "c"}},
        {"a re-put counts as a use", 2, {put("a"), put("b"), put("a"), put("c")}, {"b"}, {"a", "c"}},
        {"an absent get changes nothing", 2, {put("a"), put("b"), get("x"), put("c")}, {"a"}, {"b", "c"}},
        {"a re-put into a full cache evicts nothing", 2, {put("a"), put("b"), put("b")}, {}, {"a", "b"}},
        {"capacity one", 1, {put("a"), get("a"), put("b"), put("c")}, {"a", "b"}, {"c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> evicted;
        // The third constructor argument is called with each evicted key and value. The callback
        // captures this case's own vector, so every case starts with an empty record.
        Cache cache(c.capacity, {}, [&](const std::string& key, const Cache::value_type&) { evicted.push_back(key); });
        for (size_t i = 0; i < c.steps.size(); ++i) {
            // The step index doubles as the stored value, so each Put stores a distinct int.
            if (c.steps[i].put)
                cache.Put(c.steps[i].key, static_cast<int>(i));
            else
                cache.TryGet(c.steps[i].key);
        }
        EXPECT_EQ(evicted, c.evicted);
        // These lookups run after the eviction record is compared, so any touches they make cannot
        // alter it.
        for (const auto& key : c.remaining)
            EXPECT_TRUE(cache.TryGet(key).second) << key;
        for (const auto& key : c.evicted)
            EXPECT_FALSE(cache.TryGet(key).second) << key;
    }
}

// With capacity one, putting b evicts a, and the callback receives a's stored 7 through the
// dereferenced value_type.
TEST(FixedSizedCache, TheErasedValueReachesTheCallback)
{
    std::vector<std::pair<std::string, int>> erased;
    Cache cache(1, {}, [&](const std::string& key, const Cache::value_type& value) {
        erased.emplace_back(key, *value);
    });
    cache.Put("a", 7);
    cache.Put("b", 8);
    EXPECT_EQ(erased, (std::vector<std::pair<std::string, int>>{{"a", 7}}));
}

TEST(FixedSizedCache, AHeldValueOutlivesItsReplacementAndEviction)
{
    Cache cache(2);
    cache.Put("a", 1);
    // Keep the pointer TryGet returned. Neither the replacing Put nor the later eviction may
    // change what it points to.
    const auto held = cache.TryGet("a").first;
    cache.Put("a", 2);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(*held, 1);
    EXPECT_EQ(*cache.TryGet("a").first, 2);

    // With capacity two, b and c push a out, yet the held pointer still reads 1.
    cache.Put("b", 3);
    cache.Put("c", 4);
    EXPECT_FALSE(cache.TryGet("a").second);
    EXPECT_EQ(*held, 1);
}

TEST(FixedSizedCache, AnAbsentKeyGivesNull)
{
    Cache cache(2);
    const auto [value, found] = cache.TryGet("missing");
    EXPECT_EQ(value, nullptr);
    EXPECT_FALSE(found);
}

TEST(FixedSizedCache, ZeroCapacityIsRefused)
{
    // The constructor itself must throw std::invalid_argument with this exact text. Reaching FAIL
    // means it accepted zero.
    try {
        Cache cache(0);
        FAIL() << "a cache of capacity 0 was built";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Size of the cache should be non-zero");
    }
}

TEST(FixedSizedCache, ClearEmptiesWithoutTheCallbackAndForgetsTheOrder)
{
    int erasures = 0;
    Cache cache(2, {}, [&](const std::string&, const Cache::value_type&) { ++erasures; });
    cache.Put("a", 1);
    cache.Put("b", 2);
    cache.Clear();
    // Clear drops the entries without reporting them to the erase callback.
    EXPECT_EQ(erasures, 0);
    EXPECT_FALSE(cache.TryGet("a").second);
    EXPECT_FALSE(cache.TryGet("b").second);

    // The order starts afresh: the third new key evicts the first new one, not a cleared key.
    cache.Put("x", 1);
    cache.Put("y", 2);
    cache.Put("z", 3);
    EXPECT_EQ(erasures, 1);
    EXPECT_FALSE(cache.TryGet("x").second);
    EXPECT_TRUE(cache.TryGet("y").second);
    EXPECT_TRUE(cache.TryGet("z").second);
}

TEST(FixedSizedCache, PutsAndGetsFromManyThreads)
{
    // Four threads each run 2000 rounds over 12 keys in a cache of 8. Each even round puts a key,
    // and the next odd round gets that same key.
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 2000;
    constexpr int KEYS = 12;
    Cache cache(8);
    // One counter per thread, so no two threads ever write the same int.
    std::vector<int> wrongValues(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < ROUNDS; ++i) {
                // The key advances every two rounds, and the threads start three keys apart. For
                // example, thread 1 at round 10 uses (5 + 3) % 12 = 8.
                const int key = (i / 2 + t * 3) % KEYS;
                if (i % 2 == 0) {
                    // Storing key*100 + t lets a reader recover the key as value/100, whichever
                    // thread wrote it. A mismatch means a value landed under another key.
                    cache.Put(std::to_string(key), key * 100 + t);
                    continue;
                }
                const auto [value, found] = cache.TryGet(std::to_string(key));
                if (found && *value / 100 != key)
                    ++wrongValues[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(wrongValues[t], 0) << t;
    int present = 0;
    for (int key = 0; key < KEYS; ++key)
        present += cache.TryGet(std::to_string(key)).second ? 1 : 0;
    // Every one of the 12 keys is put at least once, and only eviction removes entries, so the
    // cache ends full at its capacity of 8.
    EXPECT_EQ(present, 8);
}
