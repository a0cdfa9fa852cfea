#include "MediaPlaces.h"

#include "platform/FileIo.h"

#include <system_error>

#include <fcntl.h>

namespace fs = std::filesystem;

namespace {

// The folder below root, entered a step at a time from the root itself, never through a link: a
// link put in the way after the path was resolved ends the walk.
platform::UniqueFd openBelow(const fs::path& root, const fs::path& below)
{
    platform::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const fs::path& step : below) {
        if (!folder.valid())
            break;
        if (step == ".")
            continue;
        folder = platform::UniqueFd(
            ::openat(folder.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder;
}

} // namespace

MediaPlaces::MediaPlaces(std::vector<fs::path> folders) : m_folders(std::move(folders)) {}

std::optional<MediaPlaces::Place> MediaPlaces::placeOf(const fs::path& path) const
{
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    std::error_code error;
    const fs::path folder = fs::canonical(platform::folderOf(path), error);
    if (error)
        return std::nullopt;
    for (const fs::path& media : m_folders) {
        const fs::path root = fs::canonical(media, error);
        if (error)
            continue;
        const fs::path below = folder.lexically_relative(root);
        if (below.empty() || *below.begin() == "..")
            continue;
        platform::UniqueFd opened = openBelow(root, below);
        if (opened.valid())
            return Place{std::move(opened), name, path};
    }
    return std::nullopt;
}
