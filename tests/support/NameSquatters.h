#pragma once

#include <filesystem>
#include <vector>

// What may already stand at a name the system writes a file under: a leftover file, a FIFO, and
// links to the file the write replaces, to a file beside it, to a FIFO and to nothing. Each is
// made at a name in a folder of the test's own, with what its link points to.
struct NameSquatter {
    const char* name;
    void (*make)(const std::filesystem::path& at, const std::filesystem::path& replaced);
};

const std::vector<NameSquatter>& nameSquatters();

// What the squatters' links point to in the folder of at is as it was made: the file beside it
// unchanged, the FIFO still one, and nothing where the dangling link points.
void expectSquattedTargetsUntouched(const std::filesystem::path& at);
