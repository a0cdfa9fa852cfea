/*
 * Binds the three path constants to values the build defines as macros.
 */
#include "support/TestPaths.h"

namespace test_paths {
const char* const SOURCE_DIR = TARSEL_SOURCE_PATH;
const char* const BINARY_DIR = TARSEL_BINARY_PATH;
const char* const TARSEL_EXE = TARSEL_EXE_PATH;
}
