#pragma once

namespace caches {

// Decides which key leaves a full cache. The cache calls it under its own lock.
template <typename Key>
class ICachePolicy {
public:
    virtual ~ICachePolicy() = default;
    virtual void Insert(const Key& key) = 0;
    virtual void Touch(const Key& key) = 0;
    virtual void Erase(const Key& key) = 0;
    // The key to evict next; only asked of a non-empty policy.
    virtual const Key& ReplCandidate() const = 0;
};

} // namespace caches
