#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// The names the media library keeps for itself: a video's contact sheet, the names a sheet is
// written under until it is whole, the names a file moved in from another medium is copied under
// until it is whole, and the names a file moved out to another medium stands under from the moment
// its copy is whole to its removal. The listings hide them, the scan makes no sheet of them and
// removes only those of the temporary ones that a record of the library's names (TemporaryRecord),
// and the file manager gives none of them to a file or folder.
// A temporary name is hidden: a prefix of ours, then TEMPORARY_RANDOM letters or digits. A user's
// file may carry one too, which is why only a record tells a leftover. FAT and exFAT media fold
// case, so the file manager and the listings compare without it.
namespace sheetnames {

inline const std::string SHEET_SUFFIX = ".preview";
inline const std::string PARTIAL_SHEET_PREFIX = ".tarsel-sheet-";
inline const std::string MOVE_COPY_PREFIX = ".tarsel-move-";
inline const std::string MOVED_SOURCE_PREFIX = ".tarsel-moved-";
constexpr size_t TEMPORARY_RANDOM = 6;
// In the working directory: the records of what the library makes under its temporary names
// (TemporaryRecord), by which a later run tells its own leftovers from a user's files.
inline const std::string RECORD_FOLDER = "tarsel-records";

bool isSheet(const std::string& name);
// Names exactly as the library makes them for a sheet being written, for a copy and for a moved
// file's source.
bool isPartialSheet(const std::string& name);
bool isMoveCopy(const std::string& name);
bool isMovedSource(const std::string& name);
// Any of the three.
bool isLibraryTemporary(const std::string& name);
bool isReserved(const std::string& name);

// The sheet of the file at path, or none when its name would be longer than nameMax bytes, the
// longest name the folder takes: a sheet of that name cannot exist.
std::optional<std::filesystem::path> sheetOf(const std::filesystem::path& file, size_t nameMax);
// As above, with the limit of the file's folder.
std::optional<std::filesystem::path> sheetOf(const std::filesystem::path& file);

// The patterns of the temporary names in folder, for mkstemp: the prefix and six X.
std::filesystem::path partialSheetPattern(const std::filesystem::path& folder);
std::filesystem::path moveCopyPattern(const std::filesystem::path& folder);
std::filesystem::path movedSourcePattern(const std::filesystem::path& folder);

// The longest name the folder surely takes, in bytes, at most NAME_MAX; NAME_MAX when the folder
// cannot tell.
size_t nameMaxOf(const std::filesystem::path& folder);

} // namespace sheetnames
