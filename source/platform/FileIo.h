#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {

// The folder that holds file: "." for a bare name.
std::filesystem::path folderOf(const std::filesystem::path& file);

// Writes every byte to fd, over short writes and interrupts.
std::error_code writeAll(int fd, std::string_view bytes);

// A new or renamed name is only on the medium once its folder is: flushes the folder of file. A
// file system that cannot flush a folder (EINVAL) keeps its entries some other way; any other
// failure is the caller's, as the name may still be lost.
std::error_code flushFolderOf(const std::filesystem::path& file);

} // namespace platform
