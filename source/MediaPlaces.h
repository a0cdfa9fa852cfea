#pragma once

#include "platform/UniqueFd.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The media folders, as the places that what a record names may lie in: a path names a place only
// when its folder, resolved as it is now, is a media folder or lies below one, reached from it
// through no link, so that no ".." and no link of anyone's leads a record's file out of the media.
// The folders are resolved at every look: a card may be mounted or swapped meanwhile.
class MediaPlaces {
public:
    // A file's folder, held open, and the file's name in it: what is done there is done in that
    // folder, whatever its path leads to by then.
    struct Place {
        platform::UniqueFd folder;
        std::string name;
        // As the record names it, for the log.
        std::filesystem::path path;
    };

    explicit MediaPlaces(std::vector<std::filesystem::path> folders);

    // The place of path; none when it lies outside the media folders, or names a folder itself.
    std::optional<Place> placeOf(const std::filesystem::path& path) const;

private:
    std::vector<std::filesystem::path> m_folders;
};
