#pragma once

#include "caches/cache_policy.hpp"

#include <list>
#include <unordered_map>

namespace caches {

// Evicts the least recently used key: most recently used at the front of the queue.
template <typename Key>
class LRUCachePolicy : public ICachePolicy<Key> {
public:
    LRUCachePolicy() = default;
    // The finder holds iterators into the queue, so a copy rebuilds it for its own queue.
    LRUCachePolicy(const LRUCachePolicy& other) : lru_queue(other.lru_queue) { rebuildFinder(); }
    LRUCachePolicy& operator=(const LRUCachePolicy& other)
    {
        if (this != &other) {
            lru_queue = other.lru_queue;
            rebuildFinder();
        }
        return *this;
    }
    ~LRUCachePolicy() override = default;

    void Insert(const Key& key) override
    {
        lru_queue.emplace_front(key);
        key_finder[key] = lru_queue.begin();
    }

    void Touch(const Key& key) override { lru_queue.splice(lru_queue.begin(), lru_queue, key_finder[key]); }

    void Erase(const Key& key) override
    {
        const auto found = key_finder.find(key);
        if (found == key_finder.end())
            return;
        lru_queue.erase(found->second);
        key_finder.erase(found);
    }

    const Key& ReplCandidate() const override { return lru_queue.back(); }

private:
    void rebuildFinder()
    {
        key_finder.clear();
        for (auto it = lru_queue.begin(); it != lru_queue.end(); ++it)
            key_finder[*it] = it;
    }

    std::list<Key> lru_queue;
    std::unordered_map<Key, typename std::list<Key>::iterator> key_finder;
};

} // namespace caches
