#pragma once

#include "AnimationTest.h"
#include "InputMappings.h"
#include "MediaPool.h"
#include "MidiMapping.h"
#include "ParameterStore.h"
#include "PlaneSettings.h"
#include "Settings.h"

#include <cstddef>
#include <vector>

// Owner of the state every subsystem shares. Main thread only; neither copied nor moved.
class Registry {
public:
    // Tests build the registry without asking NetworkManager for the access point and without
    // the media library's watcher thread.
    struct Options {
        bool readAccessPoint = true;
        bool startMediaWatcher = true;
    };

    Registry();
    explicit Registry(const Options& options);
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    Settings& settings() { return m_settings; }
    InputMappings& inputMappings() { return m_inputMappings; }
    std::vector<PlaneSettings>& planes() { return m_planes; }
    AnimationTest& animationTest() { return m_animationTest; }
    MidiMapping& midiMapping() { return m_midiMapping; }
    ParameterStore& parameterStore() { return m_parameterStore; }
    MediaPool& mediaPool() { return m_mediaPool; }

    void onStartUp();

private:
    float m_autosaveInterval = 5.0f;
    float m_timeSinceLastHash = 0.0f;
    size_t m_lastHash = 0;
    ParameterStore m_parameterStore;
    Settings m_settings;
    InputMappings m_inputMappings;
    MidiMapping m_midiMapping;
    MediaPool m_mediaPool;
    AnimationTest m_animationTest;
    std::vector<PlaneSettings> m_planes;
};
