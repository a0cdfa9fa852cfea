#pragma once

#include "support/ScopedSearchPath.h"
#include "support/TempDir.h"

#include <vector>

// A fake ffmpeg first on PATH for the object's lifetime. On a file whose name holds "hang" it
// waits two minutes for a child of its own, after writing both process ids, and either of them
// that lives to the end of those minutes leaves a mark; on one whose name
// holds "hungry" it first fills a gigabyte of memory, and fails when it cannot; to every other
// file it gives the tool's first input (the tiles' background) as its sheet at once, however
// loaded the machine is.
class HangingPreviewTool {
public:
    HangingPreviewTool();
    HangingPreviewTool(const HangingPreviewTool&) = delete;
    HangingPreviewTool& operator=(const HangingPreviewTool&) = delete;

    // The hung tool's process id and its child's, once it hangs.
    std::vector<int> hungPids() const;
    // So that the next hang writes them afresh.
    void forgetHungPids() const;
    // Whether the hung tool or its child ended by itself rather than being ended.
    bool aHungProcessOutlivedItsWait() const;

private:
    TempDir m_dir;
    ScopedSearchPath m_path{m_dir.path(), ScopedSearchPath::Mode::ScopedSearchPathFirst};
};
