#pragma once

#include <string>

// The program of that name installed in the running program's own folder; the bare name, to be
// found on PATH, when that folder cannot be told.
std::string programBesideThisOne(const char* name);
