#pragma once

#include "platform/FileIo.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// What a run makes under the library's temporary names, recorded so that a later run can tell what
// a kill or a power cut left of it from a user's file of the same name. The record is written as
// the settings are (under a name of its own, flushed, then renamed) into a folder of the system's
// own, and stays locked for as long as its writer holds it: a run that finds it unlocked knows its
// writer gone, and settles it (Leftovers). That folder is used only as a folder itself, never
// through a link of its name.
class TemporaryRecord {
public:
    enum class Role {
        // A file made under a temporary name, as made: removed once its writer is gone.
        Temporary,
        // The file a move copies, by its name and identity.
        Source,
        // The name a move's copy takes, with the copy's identity.
        Target,
    };

    struct Entry {
        Role role = Role::Temporary;
        std::filesystem::path path;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Entry&) const = default;
    };

    // The folder the records go into; with none, nothing is recorded.
    explicit TemporaryRecord(std::filesystem::path folder);
    TemporaryRecord(const TemporaryRecord&) = delete;
    TemporaryRecord& operator=(const TemporaryRecord&) = delete;
    // The record goes once all it names has come to its end.
    ~TemporaryRecord();

    // Records the entries, once, and holds the record until destruction.
    std::error_code write(const std::vector<Entry>& entries);

    // The folder of records, opened as itself: anything else at its name (a link, a file) gives
    // not_a_directory. Made first if it is missing and create is set.
    static platform::UniqueFd openFolder(const std::filesystem::path& folder, bool create, std::error_code& error);
    // Names exactly as records are made: a record whole on the medium, and one being written.
    static bool isRecordName(const std::string& name);
    static bool isNewRecordName(const std::string& name);
    // Whether text, no whole record, is what a writer stopped in the middle leaves of one: its start.
    static bool isCut(const std::string& text);

    // The file as made, a temporary.
    static Entry made(const platform::LockedFile& file);
    // Whether path names, itself, the file of the entry's identity.
    static bool holds(const Entry& entry);
    static std::string text(const std::vector<Entry>& entries);
    // Nothing unless the whole text is a record.
    static std::optional<std::vector<Entry>> parse(const std::string& text);

private:
    std::filesystem::path m_folder;
    platform::UniqueFd m_folderFd;
    // Its path is its name in the folder.
    platform::LockedFile m_record;
};
