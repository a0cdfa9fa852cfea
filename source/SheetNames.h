#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// The names the media library keeps for itself beside a video: its contact sheet, and the name
// the sheet is written under until it is whole. The listings hide both, the scan removes
// leftovers of the second, and the file manager gives neither to a file or folder.
namespace sheetnames {

inline const std::string SHEET_SUFFIX = ".preview";
inline const std::string PARTIAL_SHEET_SUFFIX = ".preview.part";

bool isSheet(const std::string& name);
bool isPartialSheet(const std::string& name);
bool isReserved(const std::string& name);

// The sheet of the file at path, or none when its name would be longer than nameMax bytes, the
// longest name the folder takes: a sheet of that name cannot exist.
std::optional<std::filesystem::path> sheetOf(const std::filesystem::path& file, size_t nameMax);
std::optional<std::filesystem::path> partialSheetOf(const std::filesystem::path& file, size_t nameMax);
// As above, with the limit of the file's folder.
std::optional<std::filesystem::path> sheetOf(const std::filesystem::path& file);
std::optional<std::filesystem::path> partialSheetOf(const std::filesystem::path& file);

// The longest name the folder takes, in bytes; NAME_MAX when the folder cannot tell.
size_t nameMaxOf(const std::filesystem::path& folder);

} // namespace sheetnames
