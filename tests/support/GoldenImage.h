#pragma once

#include "StbRenderer.h"

#include <gtest/gtest.h>

#include <string>

// Compares the canvas, written as PNG, byte for byte with tests/fixtures/ui/NAME.png. On a
// mismatch the actual PNG and a diff image (differing pixels red, the rest dimmed) are written to
// golden-mismatches/ in the build tree. With TARSEL_UPDATE_GOLDEN=1 in the environment the golden
// is (re)written from the canvas instead, for a deliberate change of the picture.
::testing::AssertionResult matchesGolden(StbRenderer& renderer, const std::string& name);
