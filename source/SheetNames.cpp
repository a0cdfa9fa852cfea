#include "SheetNames.h"

#include <climits>

#include <unistd.h>

namespace fs = std::filesystem;

namespace sheetnames {

namespace {

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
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

} // namespace

bool isSheet(const std::string& name)
{
    return endsWith(name, SHEET_SUFFIX);
}

bool isPartialSheet(const std::string& name)
{
    return endsWith(name, PARTIAL_SHEET_SUFFIX);
}

bool isReserved(const std::string& name)
{
    return isSheet(name) || isPartialSheet(name);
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

size_t nameMaxOf(const fs::path& folder)
{
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

} // namespace sheetnames
