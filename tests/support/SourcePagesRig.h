#pragma once

#include "Events.h"
#include "StbRenderer.h"
#include "support/MenuRig.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// Tile k of a 10 x 10 contact sheet written by writeContactSheet is filled with this colour.
Color contactSheetTileColor(int tile, uint8_t base);
void writeContactSheet(const std::filesystem::path& path, uint8_t base);

// The media tree beside the rig's working folder: videos/a.mp4 with its sheet a.mp4.preview,
// videos/b.mp4, videos/live/ and shaders/generative/s.frag, each file with its own content.
void layOutMediaTree(const std::filesystem::path& work);

// Menu passes until the condition holds (bounded); the listings arrive from loader threads.
bool passUntil(MenuRig& rig, const std::function<bool()>& condition);
// One panel event and the pass that handles it.
void press(MenuRig& rig, NavigationEvent::Type type);
void turn(MenuRig& rig, ValueChangeEvent::Type type, int encoder);
// Moves the list focus down until the entry drawn highlighted is label; false when it never is.
// The entries of source lists are highlighted by inversion, which this does not see.
bool focusOn(MenuRig& rig, const std::string& label);
// Edits the open text dialog, whose text is current with the cursor at 0, into wanted with the
// panel's encoders, one event per pass.
void typeText(MenuRig& rig, std::string current, const std::string& wanted);
