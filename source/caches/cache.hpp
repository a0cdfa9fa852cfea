/*
 * Stores up to a fixed number of values behind one mutex, each kept as a shared pointer so that a
 * reader's copy outlives replacement or eviction. The map holds the values and the Policy object
 * holds only keys and their order. Every change to the map is matched by an Insert, Touch or Erase
 * on the policy, and a full cache asks the policy which key to evict. Public methods take the
 * lock, and the protected helpers assume it is already held.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace caches {

// A thread-safe key-value cache of fixed capacity. Values are immutable once stored and handed out
// as shared pointers, so a reader keeps its value even after it has been replaced or evicted.
template <typename Key, typename Value, template <typename> class Policy,
          typename HashMap = std::unordered_map<Key, std::shared_ptr<Value>>>
class fixed_sized_cache {
public:
    using value_type = std::shared_ptr<Value>;
    using const_iterator = typename HashMap::const_iterator;
    using operation_guard = std::lock_guard<std::mutex>;
    using on_erase_cb = std::function<void(const Key&, const value_type&)>;

    // A size of zero is refused with std::invalid_argument; the default callback ignores erased
    // entries.
    explicit fixed_sized_cache(size_t max_size, const Policy<Key>& policy = Policy<Key>{},
                               on_erase_cb on_erase = [](const Key&, const value_type&) {})
        : cache_policy(policy), max_cache_size(max_size), on_erase_callback(std::move(on_erase))
    {
        if (max_cache_size == 0)
            throw std::invalid_argument("Size of the cache should be non-zero");
    }
    fixed_sized_cache(const fixed_sized_cache&) = delete;
    fixed_sized_cache& operator=(const fixed_sized_cache&) = delete;

    ~fixed_sized_cache() { Clear(); }

    void Put(const Key& key, const Value& value)
    {
        operation_guard lock{safe_op};
        const auto elem_it = FindElem(key);
        if (elem_it != cache_items_map.end()) {
            Update(key, value);
            return;
        }
        // Eviction happens only for a new key that would push the size past the limit: with
        // max_size 2 holding a and b, Put(c) first erases the policy's candidate. The key is
        // copied because ReplCandidate returns a reference into the policy's storage, which Erase
        // frees.
        if (cache_items_map.size() + 1 > max_cache_size) {
            const Key candidate = cache_policy.ReplCandidate();
            Erase(candidate);
        }
        Insert(key, value);
    }

    std::pair<value_type, bool> TryGet(const Key& key)
    {
        operation_guard lock{safe_op};
        // A hit counts as a use, so the policy moves the key away from eviction; a miss returns a
        // null pointer and false.
        const auto elem_it = GetInternal(key);
        if (elem_it == cache_items_map.end())
            return {nullptr, false};
        return {elem_it->second, true};
    }

    void Remove(const Key& key)
    {
        operation_guard lock{safe_op};
        Erase(key);
    }

    void Clear()
    {
        operation_guard lock{safe_op};
        // Entries removed here do not go through the erase callback.
        for (const auto& item : cache_items_map)
            cache_policy.Erase(item.first);
        cache_items_map.clear();
    }

protected:
    // The callers below hold safe_op.
    const_iterator FindElem(const Key& key) const { return cache_items_map.find(key); }

    const_iterator GetInternal(const Key& key)
    {
        const auto elem_it = FindElem(key);
        if (elem_it != cache_items_map.end())
            cache_policy.Touch(key);
        return elem_it;
    }

    void Insert(const Key& key, const Value& value)
    {
        cache_policy.Insert(key);
        cache_items_map.emplace(key, std::make_shared<Value>(value));
    }

    void Update(const Key& key, const Value& value)
    {
        cache_policy.Touch(key);
        cache_items_map[key] = std::make_shared<Value>(value);
    }

    void Erase(const_iterator elem)
    {
        cache_policy.Erase(elem->first);
        // The callback sees the entry while it is still in the map and runs under safe_op, so it
        // must not call back into this cache.
        on_erase_callback(elem->first, elem->second);
        cache_items_map.erase(elem);
    }

    void Erase(const Key& key)
    {
        const auto elem_it = FindElem(key);
        if (elem_it != cache_items_map.end())
            Erase(elem_it);
    }

private:
    HashMap cache_items_map;
    Policy<Key> cache_policy;
    std::mutex safe_op;
    size_t max_cache_size;
    on_erase_cb on_erase_callback;
};

} // namespace caches
