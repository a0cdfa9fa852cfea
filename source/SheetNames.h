#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// The names the media library keeps for itself: a video's contact sheet, the name the sheet is
// written under until it is whole, and the name a file moved in from another medium is copied
// under until it is whole. The listings hide them, the scan makes no sheet of them and removes
// leftovers of the two temporary ones, and the file manager gives none of them to a file or
// folder. The suffixes are compared without case: FAT and exFAT media fold it.
namespace sheetnames {

inline const std::string SHEET_SUFFIX = ".preview";
inline const std::string PARTIAL_SHEET_SUFFIX = ".preview.part";
inline const std::string MOVE_COPY_SUFFIX = ".move.part";

bool isSheet(const std::string& name);
bool isPartialSheet(const std::string& name);
bool isMoveCopy(const std::string& name);
bool isReserved(const std::string& name);

// The sheet of the file at path, or none when its name would be longer than nameMax bytes, the
// longest name the folder takes: a sheet of that name cannot exist.
std::optional<std::filesystem::path> sheetOf(const std::filesystem::path& file, size_t nameMax);
std::optional<std::filesystem::path> partialSheetOf(const std::filesystem::path& file, size_t nameMax);
// As above, with the limit of the file's folder.
std::optional<std::filesystem::path> sheetOf(const std::filesystem::path& file);
std::optional<std::filesystem::path> partialSheetOf(const std::filesystem::path& file);

// The name a copy of file is written under in its folder until it is whole: the file's name with
// the suffix, its end cut (between characters) where both would not fit nameMax bytes.
std::filesystem::path moveCopyOf(const std::filesystem::path& file, size_t nameMax);
std::filesystem::path moveCopyOf(const std::filesystem::path& file);

// The longest name the folder surely takes, in bytes, at most NAME_MAX; NAME_MAX when the folder
// cannot tell.
size_t nameMaxOf(const std::filesystem::path& folder);

} // namespace sheetnames
