/*
 * Resolves a program name against the running executable's folder, read through /proc/self/exe.
 */
#include "ProgramBeside.h"

#include <filesystem>
#include <system_error>

std::string programBesideThisOne(const char* name)
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return name;
    return (self.parent_path() / name).string();
}
