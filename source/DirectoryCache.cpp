/*
 * Keeps folder listings in a size-bounded LRU cache keyed by path. getEntries returns what is
 * cached and, when the listing is missing or older than the time to live, hands a load to the
 * loader threads. m_loading admits one load per path, and forget marks a path in m_outdated so
 * that a load still under way drops its result. Both sets are guarded by m_loadingMutex, which the
 * load also holds while it puts its listing, so a forget cannot fall between that check and the
 * put.
 */
#include "DirectoryCache.h"

#include "SheetNames.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Read from the file's own stamp: the library's file clock counts nanoseconds from another epoch,
// so stamps far from now (before 1678, after 2262) come back wrapped or refused. Times before the
// epoch are not representable as a count of seconds since it; they read as 0.
uint64_t modificationTime(const fs::path& path)
{
    struct stat status = {};
    // A failed stat and a stamp at or before the epoch both give 0: a tv_sec of -86400 reads as 0.
    if (::stat(path.c_str(), &status) != 0 || status.st_mtim.tv_sec <= 0)
        return 0;
    return static_cast<uint64_t>(status.st_mtim.tv_sec);
}

DirectoryEntry makeEntry(const fs::directory_entry& item)
{
    std::error_code ignored;
    DirectoryEntry entry;
    entry.name = item.path().filename().string();
    entry.absolutePath = item.path().string();
    entry.directory = item.path().parent_path().string();
    // Errors are ignored here, and is_directory then gives false, so an entry whose type cannot be
    // read is listed as a file.
    entry.isDir = item.is_directory(ignored);
    // Folders keep size 0 and mtime 0.
    if (entry.isDir)
        return entry;
    std::error_code sizeError;
    entry.size = item.file_size(sizeError);
    entry.mtime = modificationTime(item.path());
    return entry;
}

bool byName(const DirectoryEntry& a, const DirectoryEntry& b)
{
    return a.name < b.name;
}

} // namespace

DirectoryCache::DirectoryCache(size_t maxEntries, std::chrono::seconds ttl, CacheClock clock)
    : m_ttl(ttl), m_cache(maxEntries), m_clock(std::move(clock))
{
}

DirectoryCache::~DirectoryCache()
{
    m_loaders.joinAll();
}

std::shared_ptr<DirectoryNode> DirectoryCache::getEntries(const std::string& path)
{
    auto [node, found] = m_cache.TryGet(path);
    if (!found || isStale(*node))
        startAsyncLoad(path);
    return node;
}

bool DirectoryCache::isStale(const DirectoryNode& node) const
{
    return isStaleAt(node.loadedAt, m_clock(), m_ttl);
}

void DirectoryCache::startAsyncLoad(const std::string& path)
{
    {
        std::lock_guard lock(m_loadingMutex);
        // insert reports false when the path already has a load in flight, so this request returns
        // without starting another.
        if (!m_loading.insert(path).second)
            return;
    }
    const auto finished = [this, path] {
        std::lock_guard lock(m_loadingMutex);
        m_loading.erase(path);
        m_outdated.erase(path);
    };
    const bool started = m_loaders.start(
        [this, path] {
            DirectoryNode node;
            node.entries = listDirectory(path);
            node.loadedAt = m_clock();
            std::lock_guard lock(m_loadingMutex);
            if (!m_outdated.contains(path))
                m_cache.Put(path, node);
        },
        finished);
    // When the loaders refuse to start, finished runs here so the path is not left marked as
    // loading and a later request can try again.
    if (!started)
        finished();
}

void DirectoryCache::forget(const std::string& path)
{
    std::lock_guard lock(m_loadingMutex);
    m_cache.Remove(path);
    if (m_loading.contains(path))
        m_outdated.insert(path);
}

std::vector<DirectoryEntry> DirectoryCache::listDirectory(const std::string& path)
{
    std::vector<DirectoryEntry> folders;
    std::vector<DirectoryEntry> files;
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        if (sheetnames::isReserved(it->path().filename().string()))
            continue;
        DirectoryEntry entry = makeEntry(*it);
        (entry.isDir ? folders : files).push_back(std::move(entry));
    }
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    folders.insert(folders.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    return folders;
}
