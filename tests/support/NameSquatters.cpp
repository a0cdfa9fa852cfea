/*
 * Builds a fixed table of things that can already stand at a path before a write, and a check that
 * the files their links point to survived the write. Each entry's maker takes the path and the
 * file the write replaces. The makers put their link targets under fixed names in the path's own
 * folder, so the check must be given the same path the squatter was made at. The check looks only
 * at the names that exist, so one check serves every squatter.
 */
#include "support/NameSquatters.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

namespace fs = std::filesystem;

// The link targets are bare names, which a link resolves against its own folder, where the makers
// also create them.
const char* const BYSTANDER = "bystander.txt";
const char* const BYSTANDER_CONTENT = "a file of someone else's\n";
const char* const PIPE = "bystander.fifo";
const char* const NOWHERE = "nowhere.txt";

fs::path folderOf(const fs::path& at)
{
    // The path is made absolute first, because a bare name such as "out.txt" has an empty
    // parent_path but the current folder as its absolute parent.
    return fs::absolute(at).parent_path();
}

void makeFifo(const fs::path& path)
{
    // mkfifo fails with EEXIST when anything is at the path, so it is cleared first; a missing
    // path is not an error for remove.
    fs::remove(path);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path << ": " << std::strerror(errno);
}

void link(const fs::path& target, const fs::path& at)
{
    std::error_code error;
    // The error_code form turns a failed link into a test failure instead of an exception, and the
    // test goes on.
    fs::create_symlink(target, at, error);
    EXPECT_FALSE(error) << at << ": " << error.message();
}

} // namespace

const std::vector<NameSquatter>& nameSquatters()
{
    // The table is built once per process; the lambdas capture nothing, so they convert to the
    // plain function pointers NameSquatter holds.
    static const std::vector<NameSquatter> squatters = {
        {"a leftover file", [](const fs::path& at, const fs::path&) { writeFile(at, "{ left over"); }},
        {"a FIFO", [](const fs::path& at, const fs::path&) { makeFifo(at); }},
        {"a link to the file it replaces", [](const fs::path& at, const fs::path& replaced) { link(fs::absolute(replaced), at); }},
        {"a link to a file beside it",
         [](const fs::path& at, const fs::path&) {
             writeFile(folderOf(at) / BYSTANDER, BYSTANDER_CONTENT);
             // The relative target "bystander.txt" resolves beside the link, to the file written
             // just above.
             link(BYSTANDER, at);
         }},
        {"a link to a FIFO",
         [](const fs::path& at, const fs::path&) {
             makeFifo(folderOf(at) / PIPE);
             link(PIPE, at);
         }},
        {"a link to nothing", [](const fs::path& at, const fs::path&) { link(NOWHERE, at); }},
    };
    return squatters;
}

void expectSquattedTargetsUntouched(const fs::path& at)
{
    const fs::path folder = folderOf(at);
    // symlink_status does not follow links, so a link left where the bystander stood fails the
    // regular-file test instead of reading through.
    const fs::file_status bystander = fs::symlink_status(folder / BYSTANDER);
    if (fs::exists(bystander)) {
        ASSERT_TRUE(fs::is_regular_file(bystander)) << "the file a link points to was replaced";
        EXPECT_EQ(readFile(folder / BYSTANDER), BYSTANDER_CONTENT) << "written through a link";
    }
    const fs::file_status pipe = fs::symlink_status(folder / PIPE);
    if (fs::exists(pipe)) {
        EXPECT_TRUE(fs::is_fifo(pipe)) << "the FIFO a link points to was replaced";
    }
    // Nothing may exist there at all, not even a link, or the write followed the dangling link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / NOWHERE))) << "made through a dangling link";
}
