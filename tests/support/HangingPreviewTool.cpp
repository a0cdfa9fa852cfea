/*
 * Plants an executable shell script named ffmpeg in its own temporary directory, which the member
 * search path puts first on PATH. The accessors then read or remove the marker files that this
 * script leaves in that same directory.
 */
#include "support/HangingPreviewTool.h"

#include "support/ProcessProbe.h"

#include <filesystem>

namespace {

const char* const SCRIPT = R"sh(#!/bin/sh
case "$*" in *hang*)
    dir=$(dirname "$0")
    (sleep 120; touch "$dir/outlived") & echo $$ $! > "$dir/hung.part"; mv "$dir/hung.part" "$dir/hung"
    wait; touch "$dir/outlived"; exit 1 ;;
*hungry*)
    python3 -c 'b"\1" * (1 << 30)' || exit 1 ;;
esac
background=; previous=
for a in "$@"; do
    [ "$previous" = "-i" ] && [ -z "$background" ] && background=$a
    previous=$a
done
cp "$background" "${a#file:}"
)sh";

} // namespace

HangingPreviewTool::HangingPreviewTool()
{
    const auto script = m_dir / "ffmpeg";
    writeFile(script, SCRIPT);
    // PATH lookup runs only an executable file, so the script needs the owner's execute bit; no
    // one else gets any rights.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

std::vector<int> HangingPreviewTool::hungPids() const
{
    return readPids(m_dir / "hung");
}

void HangingPreviewTool::forgetHungPids() const
{
    std::filesystem::remove(m_dir / "hung");
}

bool HangingPreviewTool::aHungProcessOutlivedItsWait() const
{
    return std::filesystem::exists(m_dir / "outlived");
}
