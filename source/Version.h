#pragma once

// The release shown on the about page.
inline constexpr const char* VERSION = "2.0.1";
