#pragma once

#include "CacheClock.h"
#include "ImageBuffer.h"
#include "LoaderThreads.h"
#include "caches/cache.hpp"
#include "caches/lru_cache_policy.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// One cached preview image.
struct PreviewNode {
    std::shared_ptr<ImageBuffer> image;
    std::chrono::steady_clock::time_point loadedAt;
    bool isNew = false;
};

// Decoded preview sheets (PNG files) for the menus. Previews are large, so at most one is decoded
// at a time: a request while a load runs answers with what is cached and starts nothing. A sheet
// that could not be loaded (not made yet, broken, or too large) is tried again only after a
// pause, not on every frame.
class PreviewCache {
public:
    using lru_cache_t = caches::fixed_sized_cache<std::string, PreviewNode, caches::LRUCachePolicy>;

    PreviewCache(size_t maxEntries, std::chrono::seconds ttl, CacheClock clock = std::chrono::steady_clock::now);
    PreviewCache(const PreviewCache&) = delete;
    PreviewCache& operator=(const PreviewCache&) = delete;
    ~PreviewCache();

    std::shared_ptr<PreviewNode> getEntry(const std::string& path);
    bool isStale(const PreviewNode& node) const;
    void startAsyncLoad(const std::string& path);

    static constexpr std::chrono::seconds RETRY_PAUSE{5};
    // The preview tool's sheets are 10 by 10 tiles of 160 by 160 pixels. A larger image is no
    // sheet of it, and its decoded pixels could take gigabytes for each cached entry: it is not
    // loadable, like a broken sheet.
    static constexpr PngSize LARGEST_SHEET{1600, 1600};

private:
    bool failedRecently(const std::string& path);
    void recordFailure(const std::string& path);

    std::chrono::seconds m_ttl;
    lru_cache_t m_cache;
    std::atomic<bool> m_isRunning{false};
    CacheClock m_clock;
    std::mutex m_failuresMutex;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> m_failures;
    LoaderThreads m_loaders;
};
