#pragma once

#include <chrono>
#include <functional>

// The clock the caches stamp and age their entries with; tests pass their own.
using CacheClock = std::function<std::chrono::steady_clock::time_point()>;

// An entry never stamped is stale; one exactly ttl old is still fresh.
inline bool isStaleAt(std::chrono::steady_clock::time_point loadedAt, std::chrono::steady_clock::time_point now,
                      std::chrono::seconds ttl)
{
    if (loadedAt == std::chrono::steady_clock::time_point{})
        return true;
    return now - loadedAt > ttl;
}
