/*
 * Caches preview images by path and loads them from PNG files on a background loader, one load at
 * a time. A miss or stale entry returns what the cache holds now and starts a load, which a later
 * call picks up. A path that failed is not retried until RETRY_PAUSE has passed.
 */
#include "PreviewCache.h"

PreviewCache::PreviewCache(size_t maxEntries, std::chrono::seconds ttl, CacheClock clock)
    : m_ttl(ttl), m_cache(maxEntries), m_clock(std::move(clock))
{
}

PreviewCache::~PreviewCache()
{
    // Waits for a running load, since it uses this object's cache, clock and failure list.
    m_loaders.joinAll();
}

std::shared_ptr<PreviewNode> PreviewCache::getEntry(const std::string& path)
{
    auto [node, found] = m_cache.TryGet(path);
    if ((!found || isStale(*node)) && !failedRecently(path))
        startAsyncLoad(path);
    return node;
}

bool PreviewCache::isStale(const PreviewNode& node) const
{
    return isStaleAt(node.loadedAt, m_clock(), m_ttl);
}

void PreviewCache::startAsyncLoad(const std::string& path)
{
    // While a load runs, further requests are dropped; callers retry on a later call.
    if (m_isRunning.exchange(true))
        return;
    const auto finished = [this] { m_isRunning = false; };
    const bool started = m_loaders.start(
        [this, path] {
            auto image = std::make_shared<ImageBuffer>(ImageBuffer::loadPng(path, LARGEST_SHEET));
            if (!image->isValid) {
                recordFailure(path);
                return;
            }
            PreviewNode node;
            node.image = std::move(image);
            node.loadedAt = m_clock();
            m_cache.Put(path, node);
        },
        finished);
    // Otherwise the flag would stay set and block every later load.
    if (!started)
        finished();
}

bool PreviewCache::failedRecently(const std::string& path)
{
    std::lock_guard lock(m_failuresMutex);
    const auto failure = m_failures.find(path);
    if (failure == m_failures.end())
        return false;
    // An older failure is removed, so the path is tried again.
    if (m_clock() - failure->second < RETRY_PAUSE)
        return true;
    m_failures.erase(failure);
    return false;
}

void PreviewCache::recordFailure(const std::string& path)
{
    const auto now = m_clock();
    std::lock_guard lock(m_failuresMutex);
    // Only recent failures matter; older ones go, so browsing many folders does not pile them up.
    std::erase_if(m_failures, [&](const auto& failure) { return now - failure.second >= RETRY_PAUSE; });
    m_failures[path] = now;
}
