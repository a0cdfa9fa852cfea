#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>

// What runs of this system left under the library's temporary names when a kill or a power cut
// stopped them. The records of runs that are gone are settled; a file under such a name that no
// record names is someone else's, kept and logged once. The scanning thread only.
class Leftovers {
public:
    explicit Leftovers(std::filesystem::path records);

    // Settles every record whose writer is gone and notes the names the others hold.
    void settle();
    // A file under a temporary name that a scan found after settle: left as it is, and logged the
    // first time unless a record still held names it.
    void keep(const std::filesystem::path& path);

private:
    std::filesystem::path m_records;
    std::unordered_set<std::string> m_held;
    std::unordered_set<std::string> m_logged;
};
