#pragma once

#include "MediaPlaces.h"

#include <filesystem>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

// What runs of this system left under the library's temporary names when a kill or a power cut
// stopped them. The records of runs that are gone are settled, in the media folders only; a file
// under such a name that no record names is someone else's, kept and logged once. The folder of
// records is read only as a folder itself, never through a link of its name, and what is in it
// that is no record of ours is left as it is and logged once. The scanning thread only.
class Leftovers {
public:
    Leftovers(std::filesystem::path records, std::vector<std::filesystem::path> mediaFolders);

    // Settles every record whose writer is gone and notes the names the others hold. A stop
    // requested leaves the records not settled yet to the next run.
    void settle(std::stop_token stop = {});
    // A file under a temporary name that a scan found after settle: left as it is, and logged the
    // first time unless a record still held names it.
    void keep(const std::filesystem::path& path);

private:
    // Settles the record named name in the folder of records; false when a stop came first.
    bool settleRecord(int folder, const std::string& name, const std::stop_token& stop);
    // Logs the first time that what stands at path in the folder of records is left as it is.
    void leaveOnce(const std::filesystem::path& path, const std::string& why);

    std::filesystem::path m_records;
    MediaPlaces m_places;
    std::unordered_set<std::string> m_held;
    std::unordered_set<std::string> m_logged;
};
