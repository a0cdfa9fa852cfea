#include "PreviewCache.h"

PreviewCache::PreviewCache(size_t maxEntries, std::chrono::seconds ttl, CacheClock clock)
    : m_ttl(ttl), m_cache(maxEntries), m_clock(std::move(clock))
{
}

PreviewCache::~PreviewCache()
{
    m_loaders.joinAll();
}

std::shared_ptr<PreviewNode> PreviewCache::getEntry(const std::string& path)
{
    auto [node, found] = m_cache.TryGet(path);
    if (!found || isStale(*node))
        startAsyncLoad(path);
    return node;
}

bool PreviewCache::isStale(const PreviewNode& node) const
{
    return isStaleAt(node.loadedAt, m_clock(), m_ttl);
}

void PreviewCache::startAsyncLoad(const std::string& path)
{
    if (m_isRunning.exchange(true))
        return;
    const auto finished = [this] { m_isRunning = false; };
    const bool started = m_loaders.start(
        [this, path] {
            auto image = std::make_shared<ImageBuffer>(path);
            if (!image->isValid)
                return;
            PreviewNode node;
            node.image = std::move(image);
            node.loadedAt = m_clock();
            m_cache.Put(path, node);
        },
        finished);
    if (!started)
        finished();
}
