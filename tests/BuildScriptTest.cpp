/*
 * Runs the project's build script and its install step as child processes and checks what they
 * leave behind. The first test copies scripts/build into a fresh temporary checkout next to a
 * probe CMake project. Each of the probe's two custom targets touches a marker file when built,
 * and its configure step writes PROBE_OPTION to option.txt. The test then checks which markers
 * exist in the build tree named by the script's first argument. The second test installs the
 * configured binary directory into a temporary prefix and checks that the program and its shader
 * checker land side by side in bin.
 */
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A checkout holding the build script and a project of two targets, each of which leaves a mark
// when built, and which writes down the option it was configured with.
const char* const PROJECT = R"(cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES NONE)
set(PROBE_OPTION "" CACHE STRING "")
file(WRITE ${CMAKE_BINARY_DIR}/option.txt "${PROBE_OPTION}")
add_custom_target(program ALL COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/program.built)
add_custom_target(suite ALL COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/suite.built)
)";

} // namespace

TEST(BuildScript, BuildsTheNamedTargetsOnlyAndConfiguresWithTheArgumentsAfterThem)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool programBuilt;
        bool suiteBuilt;
    };
    // --target may repeat, and everything after the targets goes to configure. With no --target
    // both markers must appear.
    const Case cases[] = {
        {"one target", {"--target", "program", "-DPROBE_OPTION=run"}, true, false},
        {"two targets", {"--target", "suite", "--target", "program", "-DPROBE_OPTION=run"}, true, true},
        {"no target: everything", {"-DPROBE_OPTION=run"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir checkout;
        fs::create_directories(checkout / "scripts");
        fs::copy_file(fs::path(TARSEL_SOURCE_DIR) / "scripts" / "build", checkout / "scripts" / "build");
        writeFile(checkout / "CMakeLists.txt", PROJECT);

        // "tree" is the build directory, relative to the checkout the script runs in.
        std::vector<std::string> argv = {(checkout / "scripts" / "build").string(), "tree"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // The script runs in the checkout, with TARSEL_JOBS=1 added to its environment.
        ChildProcess script(argv, checkout.path(), {"TARSEL_JOBS=1"});
        ASSERT_TRUE(script.started());
        // The status is empty when the script has not ended within 60 s. Its output is attached to
        // any failure.
        const auto status = script.wait(60s);
        ASSERT_TRUE(status.has_value()) << script.output();
        ASSERT_EQ(*status, 0) << script.output();

        const fs::path tree = checkout / "tree";
        // "run" in every case shows that the arguments after the targets reached the configure
        // step.
        EXPECT_EQ(readFile(tree / "option.txt"), "run");
        EXPECT_EQ(fs::exists(tree / "program.built"), c.programBuilt);
        EXPECT_EQ(fs::exists(tree / "suite.built"), c.suiteBuilt);
    }
}

// The program finds its shader checker in its own folder; without it no shader is compiled.
TEST(BuildScript, TheInstallPutsTheShaderCheckerBesideTheProgram)
{
    TempDir prefix;
    // env finds cmake on PATH. The binary directory must already hold a build for the install to
    // succeed.
    ChildProcess install({"/usr/bin/env", "cmake", "--install", TARSEL_BINARY_DIR, "--prefix", prefix.path().string()},
                         prefix.path());
    ASSERT_TRUE(install.started());
    const auto status = install.wait(120s);
    ASSERT_TRUE(status.has_value()) << install.output();
    ASSERT_EQ(*status, 0) << install.output();
    // The installed name is taken from the file name of the built program, under prefix/bin.
    const fs::path program = prefix / "bin" / fs::path(TARSEL_TARSEL_EXE).filename().string();
    EXPECT_TRUE(fs::is_regular_file(program)) << install.output();
    EXPECT_TRUE(fs::is_regular_file(program.parent_path() / "tarsel-shader-check")) << install.output();
}
