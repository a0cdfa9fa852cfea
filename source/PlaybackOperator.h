#pragma once

#include "AudioSystem.h"
#include "DrawGuard.h"
#include "PlaneMixer.h"
#include "PlaneMixer2.h"
#include "PlaybackFactory.h"
#include "ShaderCheck.h"
#include "ScreenOptions.h"
#include "ShaderSources.h"
#include "ShowGuard.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AudioStream;
class DeviceController;
class EventBus;
class InputConfig;
class MediaPlayer;
class PlaneRenderer;
struct PlaneSettings;
class Registry;
class ShaderPlayer;
class VideoPlayer;
struct VideoInputConfig;
class WebcamPlayer;

// The playback engine: turns slot triggers into players on planes, crossfades the planes, keeps
// the players in step with the slots' configurations and draws the planes onto the outputs.
// Main thread only, with the GL context current.
class PlaybackOperator {
public:
    // How long the engine's end waits, for all its set-aside players together, for workers a close
    // has just cut short; a worker still held past it is left, with its player, to the process's end.
    static constexpr std::chrono::milliseconds HELD_PLAYERS_GRACE{1000};

    PlaybackOperator(Registry& registry, EventBus& eventBus, DeviceController& deviceController);
    // The factory must outlive this object.
    PlaybackOperator(Registry& registry, EventBus& eventBus, DeviceController& deviceController,
                     PlaybackFactory& factory);
    // With a check of its own for the performers' shaders in place of the media library's.
    PlaybackOperator(Registry& registry, EventBus& eventBus, DeviceController& deviceController,
                     PlaybackFactory& factory, ShaderCheck& shaderCheck);
    PlaybackOperator(const PlaybackOperator&) = delete;
    PlaybackOperator& operator=(const PlaybackOperator&) = delete;
    ~PlaybackOperator();

    void initialize();
    // Shuts the pool down. A video player whose worker is still held inside FFmpeg (by a medium
    // that does not answer) is closed and set aside, not waited for.
    void finalize();
    bool isInitialized() const { return m_isInitialized; }

    void toggleMedia(int slotId);
    void showMedia(int slotId);
    void stopMedia(int slotId);
    void update(float dt);
    void renderPlane(const ScreenOptions& screen);
    void migrateActiveSlotPlane(int slotId, int planeId);
    void updateDeviceController();
    void reloadPlaneShader(int planeId);

    // The plane's crossfader; an idle one for a plane that does not exist (or without a pool).
    PlaneMixer2& planeMixer(int planeId);
    MediaPlayer* mediaPlayer(int playerId) const;
    // Whether a slot or a plane's effect waits for the check of its shader, or for a pass with a
    // build to spare: until then, what it shows is not yet what was chosen.
    bool awaitsChecks() const;
    // What the sources' and the effects' draws may cost before they are stopped.
    void setGuardLimits(const DrawGuardLimits& limits);
    // Whether a slot waits for the open of its video file, which it plays from the pass it ends in.
    bool awaitsOpens() const;
    // How many players set aside by a shut-down still have their worker waiting on its medium.
    size_t playersHeldByTheirMedium() const;

private:
    // Where the effect a plane is to load comes from: the performer's choice of now, which a
    // refusal takes back, or the plane's saved settings, which only the performer changes.
    enum EffectOrigin {
        EO_Chosen,
        EO_Saved,
    };
    // A plane's effect read and waiting for its check.
    struct AwaitedEffect {
        ShaderSources sources;
        EffectOrigin origin = EO_Chosen;
        // A check ended without a verdict and the plane was told so: it draws without the effect
        // until a later check of the same bytes (the scan's) gives one.
        bool toldUnchecked = false;
        // Made once, for the passes that ask for the verdict.
        std::string digest = sources.digest();
        // Held while the plane waits for the verdict: a choice superseded lets its check go.
        ShaderCheck::Claim claim{};
    };

    void subscribeToEvents();
    void setAsideHeldPlayers();
    void report(int type, const char* message);
    bool isValidPlane(int planeId) const;
    bool getFreeVideoPlayerId(int& playerId, int planeId) const;
    bool getWebcamPlayerIdFromPort(int port, int& playerId) const;
    bool getFreeShaderPlayerId(int& playerId, int planeId, int slotId);
    // When all are taken: a shader player that no bus holds any more, taken from the slot that
    // still names it (which the next pass would stop), or the one on the bus the slot's start
    // takes over. So a burst of presses in one pass never runs out of players, and the last one
    // on each plane starts.
    bool takeDisplacedShaderPlayer(int& playerId, int planeId, int slotId);
    bool isPlayerIdActive(int playerId) const;
    bool isPlayerFree(int playerId) const;
    bool startVideo(InputConfig& config, int& playerId);
    bool startLiveInput(InputConfig& config, int& playerId);
    bool startShader(InputConfig& config, int slotId, int& playerId);
    void refuseShader();
    void reportSlowShader(const std::string& fileName);
    void releaseBus(PlaneMixer2& mixer, int bus);
    void updateFades(float dt);
    void stopEndedBuses();
    void updateDormantMixers(float dt);
    void updatePlayingSlot(int slotId, std::vector<int>& planesInUse, std::vector<int>& playersInUse,
                           std::vector<int>& slotsToStop);
    void updateVideoSlot(int slotId, int planeId, VideoPlayer& player);
    void updateShaderSlot(int slotId, int planeId, int playerId, ShaderPlayer& player);
    // Gives the show's guard what the last draws of the players and planes cost, and carries out
    // what it says before anything is drawn again.
    void guardShow();
    void stopSlowShader(int playerId);
    // The plane draws without the effect for the rest of the run, or until the performer chooses
    // it again; the settings keep it, with its values.
    void dropSlowEffect(int planeId);
    // The video slots whose files have opened since the last pass take what their files tell, and
    // those whose files could not be opened end.
    void finishOpens();
    void finishOpen(int slotId, int planeId, VideoInputConfig& video, VideoPlayer& player);
    // A slot that started but could not play: its bus fades out, and a source its start was
    // taking over from shows as before.
    void endFailedStart(int slotId, int planeId);
    void fadeOutSlot(int slotId, int planeId);
    void updatePlayers(const std::vector<int>& playersInUse);
    void onPlaneEvent(int planeId);
    void loadPlaneEffect(int planeId, EffectOrigin origin);
    // Loads the checked sources; none, or sources that do not compile, are told as a failed load.
    void applyPlaneEffect(int planeId, const ShaderSources* checked, bool takeBackOnFailure);
    // Tells that the effect could not be checked now, and keeps it for the next verdict on its bytes.
    void awaitLaterCheck(int planeId, AwaitedEffect effect);
    void updateAwaitedEffects();
    static void mergeEffectParameters(PlaneSettings& plane, const PlaneRenderer& renderer);

    std::unique_ptr<PlaybackFactory> m_ownedFactory;
    PlaybackFactory& m_factory;
    Registry& m_registry;
    EventBus& m_eventBus;
    DeviceController& m_deviceController;
    ShaderCheck& m_shaderCheck;
    AudioSystem m_audioSystem;
    std::vector<PlaneMixer> m_planeMixers;
    std::vector<PlaneMixer2> m_planeMixers2;
    std::vector<std::unique_ptr<PlaneRenderer>> m_planeRenderers;
    std::vector<std::optional<AwaitedEffect>> m_awaitedEffects;
    ShowGuard m_guard;
    // Per player id: the sources its slot started with, for the stop that remembers them.
    std::vector<std::optional<ShaderSources>> m_startedSources;
    std::vector<AudioStream*> m_audioStreams;
    std::vector<std::unique_ptr<VideoPlayer>> m_videoPlayers;
    // Players whose worker was still inside FFmpeg when the engine shut down: an open or a read
    // waiting on a medium that does not answer, which nothing here may wait for. Closed and never
    // used again; their GL names went with the context they were made in, so they are destroyed
    // only with the engine, when no context is current.
    std::vector<std::unique_ptr<VideoPlayer>> m_heldPlayers;
    std::vector<std::unique_ptr<WebcamPlayer>> m_webcamPlayers;
    std::vector<std::unique_ptr<ShaderPlayer>> m_shaderPlayers;
    std::vector<MediaPlayer*> m_mediaPlayers;
    bool m_isInitialized = false;
    int m_selectedEditButton = -1;
    PlaneMixer2 m_idleMixer;
};
