#pragma once

#include "Settings.h"

// Owner of the shared state.
class Registry {
public:
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    Settings& settings() { return m_settings; }

private:
    Settings m_settings;
};
