#pragma once

#include "CacheClock.h"
#include "LoaderThreads.h"
#include "caches/cache.hpp"
#include "caches/lru_cache_policy.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

// One listed file or folder.
struct DirectoryEntry {
    std::string name;
    std::string absolutePath;
    std::string directory;
    bool isDir = false;
    uint64_t size = 0;
    // Whole seconds since the Unix epoch.
    uint64_t mtime = 0;
};

// One cached listing: folders first, then files, each group in byte order of name.
struct DirectoryNode {
    bool isValid = false;
    std::vector<DirectoryEntry> entries;
    std::chrono::steady_clock::time_point loadedAt;
};

// Folder listings for the menus, which ask every frame: a request answers at once with what is
// cached and refreshes a missing or stale listing in the background.
class DirectoryCache {
public:
    using lru_cache_t = caches::fixed_sized_cache<std::string, DirectoryNode, caches::LRUCachePolicy>;

    DirectoryCache(size_t maxEntries, std::chrono::seconds ttl, CacheClock clock = std::chrono::steady_clock::now);
    DirectoryCache(const DirectoryCache&) = delete;
    DirectoryCache& operator=(const DirectoryCache&) = delete;
    ~DirectoryCache();

    std::shared_ptr<DirectoryNode> getEntries(const std::string& path);
    bool isStale(const DirectoryNode& node) const;
    void startAsyncLoad(const std::string& path);
    // Drops the listing of path, after the menu changed the folder: the next request reads it
    // again, and a load already under way cannot put back what it read before the change.
    void forget(const std::string& path);

    // Lists the folder at path, leaving out the names the library keeps for itself; stops at the
    // first error.
    static std::vector<DirectoryEntry> listDirectory(const std::string& path);

private:
    std::chrono::seconds m_ttl;
    lru_cache_t m_cache;
    CacheClock m_clock;
    // Paths with a load in flight: one load per path at a time, so a slow folder asked for every
    // frame does not start a thread per frame, and an older listing cannot overwrite a newer one.
    std::mutex m_loadingMutex;
    std::unordered_set<std::string> m_loading;
    // Paths forgotten while their load was under way.
    std::unordered_set<std::string> m_outdated;
    LoaderThreads m_loaders;
};
