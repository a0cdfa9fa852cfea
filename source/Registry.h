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

// Owner of the state every subsystem shares, persisted as "tarsel-registry.json" in the working
// directory with a change-driven autosave. Main thread only; neither copied nor moved.
class Registry {
public:
    // Tests build the registry without asking NetworkManager for the access point and without
    // the media library's watcher thread.
    struct Options {
        bool readAccessPoint = true;
        bool startMediaWatcher = true;
    };

    // Builds the members, reads the access-point credentials and loads the settings file.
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
    // True when the whole file was read. Whatever was read before a failure stays; the values
    // are checked and the fixed counts restored either way.
    bool load();
    // Writes the whole file or leaves the previous one in place and returns false.
    bool save();
    // The autosave check, once per pass with the time step in seconds.
    void update(float dt);
    // Writes the file when the persisted content changed since the last check or save; in kiosk
    // mode it only tells that it skipped the write. Run by every autosave check and at the end of
    // a run that an interrupt asked for.
    void saveIfChanged();
    // Fingerprint of the persisted content.
    size_t hash();

private:
    float m_autosaveInterval = 5.0f;
    float m_timeSinceLastHash = 0.0f;
    size_t m_lastHash = 0;
    // A file that failed to load is copied aside before the first save replaces it.
    bool m_backupPending = false;
    ParameterStore m_parameterStore;
    Settings m_settings;
    InputMappings m_inputMappings;
    MidiMapping m_midiMapping;
    MediaPool m_mediaPool;
    AnimationTest m_animationTest;
    std::vector<PlaneSettings> m_planes;
};
