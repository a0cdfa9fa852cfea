#pragma once

// The checkout, the build tree and the program under test, as TARSEL_SOURCE_DIR, TARSEL_BINARY_DIR
// and TARSEL_TARSEL_EXE in every test file (the build includes this header in each). Their values
// are compiled into TestPaths.cpp alone: no other object holds the checkout's path, so a clone in
// another folder finds the rest in the compiler cache.
namespace test_paths {
extern const char* const SOURCE_DIR;
extern const char* const BINARY_DIR;
extern const char* const TARSEL_EXE;
}

#define TARSEL_SOURCE_DIR (test_paths::SOURCE_DIR)
#define TARSEL_BINARY_DIR (test_paths::BINARY_DIR)
#define TARSEL_TARSEL_EXE (test_paths::TARSEL_EXE)
