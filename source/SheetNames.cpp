#include "SheetNames.h"

#include <algorithm>
#include <climits>

#include <unistd.h>

namespace fs = std::filesystem;

namespace sheetnames {

namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The suffixes are plain ASCII, folded as FAT folds it.
bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char wanted, char found) { return wanted == lower(found); });
}

std::optional<fs::path> withSuffix(const fs::path& file, const std::string& suffix, size_t nameMax)
{
    if (file.filename().native().size() + suffix.size() > nameMax)
        return std::nullopt;
    return fs::path(file.native() + suffix);
}

fs::path folderOf(const fs::path& file)
{
    const fs::path folder = file.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

bool isSheet(const std::string& name)
{
    return endsWith(name, SHEET_SUFFIX);
}

bool isPartialSheet(const std::string& name)
{
    return endsWith(name, PARTIAL_SHEET_SUFFIX);
}

bool isMoveCopy(const std::string& name)
{
    return endsWith(name, MOVE_COPY_SUFFIX);
}

bool isReserved(const std::string& name)
{
    return isSheet(name) || isPartialSheet(name) || isMoveCopy(name);
}

std::optional<fs::path> sheetOf(const fs::path& file, size_t nameMax)
{
    return withSuffix(file, SHEET_SUFFIX, nameMax);
}

std::optional<fs::path> partialSheetOf(const fs::path& file, size_t nameMax)
{
    return withSuffix(file, PARTIAL_SHEET_SUFFIX, nameMax);
}

std::optional<fs::path> sheetOf(const fs::path& file)
{
    return sheetOf(file, nameMaxOf(folderOf(file)));
}

std::optional<fs::path> partialSheetOf(const fs::path& file)
{
    return partialSheetOf(file, nameMaxOf(folderOf(file)));
}

fs::path moveCopyOf(const fs::path& file, size_t nameMax)
{
    std::string name = file.filename().string();
    const size_t room = nameMax > MOVE_COPY_SUFFIX.size() ? nameMax - MOVE_COPY_SUFFIX.size() : 0;
    if (name.size() > room) {
        // A media that keeps its names in UTF-16 refuses half a character.
        size_t cut = room;
        while (cut > 0 && isContinuationByte(name[cut]))
            --cut;
        name.resize(cut);
    }
    return file.parent_path() / (name + MOVE_COPY_SUFFIX);
}

fs::path moveCopyOf(const fs::path& file)
{
    return moveCopyOf(file, nameMaxOf(folderOf(file)));
}

size_t nameMaxOf(const fs::path& folder)
{
    // FAT and exFAT tell 1530, six bytes for each of their 255 UTF-16 units; any 255 bytes fit them.
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? std::min(static_cast<size_t>(limit), size_t{NAME_MAX}) : NAME_MAX;
}

} // namespace sheetnames
