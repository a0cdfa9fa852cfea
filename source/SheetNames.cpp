#include "SheetNames.h"

#include "platform/FileIo.h"

#include <algorithm>
#include <climits>

#include <unistd.h>

namespace fs = std::filesystem;

namespace sheetnames {

namespace {

// The reserved parts are plain lower-case ASCII, which FAT folds as here.
bool sameFolded(char wanted, char found)
{
    return wanted == (found >= 'A' && found <= 'Z' ? static_cast<char>(found - 'A' + 'a') : found);
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), sameFolded);
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), sameFolded);
}

fs::path temporaryPattern(const fs::path& folder, const std::string& prefix)
{
    return folder / (prefix + std::string(TEMPORARY_RANDOM, 'X'));
}

} // namespace

bool isSheet(const std::string& name)
{
    return endsWith(name, SHEET_SUFFIX);
}

bool isPartialSheet(const std::string& name)
{
    return platform::isFreshName(name, PARTIAL_SHEET_PREFIX);
}

bool isMoveCopy(const std::string& name)
{
    return platform::isFreshName(name, MOVE_COPY_PREFIX);
}

bool isMovedSource(const std::string& name)
{
    return platform::isFreshName(name, MOVED_SOURCE_PREFIX);
}

bool isLibraryTemporary(const std::string& name)
{
    return isPartialSheet(name) || isMoveCopy(name) || isMovedSource(name);
}

// A name of a temporary prefix in any case is refused too: on FAT it is the temporaries' own.
bool isReserved(const std::string& name)
{
    return isSheet(name) || startsWith(name, PARTIAL_SHEET_PREFIX) || startsWith(name, MOVE_COPY_PREFIX) ||
           startsWith(name, MOVED_SOURCE_PREFIX);
}

std::optional<fs::path> sheetOf(const fs::path& file, size_t nameMax)
{
    if (file.filename().native().size() + SHEET_SUFFIX.size() > nameMax)
        return std::nullopt;
    return fs::path(file.native() + SHEET_SUFFIX);
}

std::optional<fs::path> sheetOf(const fs::path& file)
{
    return sheetOf(file, nameMaxOf(platform::folderOf(file)));
}

fs::path partialSheetPattern(const fs::path& folder)
{
    return temporaryPattern(folder, PARTIAL_SHEET_PREFIX);
}

fs::path moveCopyPattern(const fs::path& folder)
{
    return temporaryPattern(folder, MOVE_COPY_PREFIX);
}

fs::path movedSourcePattern(const fs::path& folder)
{
    return temporaryPattern(folder, MOVED_SOURCE_PREFIX);
}

size_t nameMaxOf(const fs::path& folder)
{
    // FAT and exFAT tell 1530, six bytes for each of their 255 UTF-16 units; any 255 bytes fit them.
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? std::min(static_cast<size_t>(limit), size_t{NAME_MAX}) : NAME_MAX;
}

} // namespace sheetnames
