/*
 * Runs the playback of media slots on mixer planes: videos, live HDMI inputs and generative
 * shaders start when their slot is triggered, each on a player taken from a fixed pool, and a
 * plane's effect shader is loaded only after a shader check has judged it. Player ids index
 * m_mediaPlayers, laid out by initialize as video players, then webcam players, then shader
 * players; the same ids index m_audioStreams and m_startedSources. update is the per-pass driver:
 * it feeds draw costs to the guard, loads awaited effects, finishes file opens, advances fades and
 * ends buses and slots. renderPlane then draws the planes of one output. Nothing starts, updates
 * or draws before initialize, and each build of shader code is rationed through the guard's
 * takeBuild.
 */
#include "PlaybackOperator.h"

#include "AudioDevice.h"
#include "AudioStream.h"
#include "DeviceController.h"
#include "EventBus.h"
#include "Events.h"
#include "InputConfig.h"
#include "PlaneRenderer.h"
#include "Registry.h"
#include "ShaderCheck.h"
#include "ShaderFiles.h"
#include "ShaderPlayer.h"
#include "ShaderSources.h"
#include "ShaderValues.h"
#include "TarselDeviceState.h"
#include "VideoPlayer.h"
#include "WebcamPlayer.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <variant>

namespace {

// One webcam player per capture port, ports 0 and 1; their ids follow directly after the video
// players'.
constexpr int WEBCAM_PLAYER_COUNT = 2;
// Without UVC capture, startLiveInput plays a CSI port only when its input reports exactly this
// label.
const char* const CSI_READY_LABEL = "1920x1080/30Hz";

bool contains(const std::vector<int>& values, int value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// The sources at the values the slot draws them at: what the check is asked about, and what a stop
// is remembered by.
ShaderSources atValues(ShaderSources sources, const ShaderConfig& values)
{
    // The sources are taken by value, so a copy kept elsewhere, such as a started player's entry
    // in m_startedSources, keeps its own values.
    sources.values = ShaderValues::of(values, sources);
    return sources;
}

} // namespace

// Owns a factory of the real classes and uses the media pool's shader check. Events are subscribed
// at once, and the slot and effect handlers do nothing until initialize has run.
PlaybackOperator::PlaybackOperator(Registry& registry, EventBus& eventBus, DeviceController& deviceController)
    : m_ownedFactory(std::make_unique<PlaybackFactory>()), m_factory(*m_ownedFactory), m_registry(registry),
      m_eventBus(eventBus), m_deviceController(deviceController), m_shaderCheck(registry.mediaPool().shaderCheck())
{
    subscribeToEvents();
}

// The factory is only referenced, not owned, so it has to outlive the operator.
PlaybackOperator::PlaybackOperator(Registry& registry, EventBus& eventBus, DeviceController& deviceController,
                                   PlaybackFactory& factory)
    : PlaybackOperator(registry, eventBus, deviceController, factory, registry.mediaPool().shaderCheck())
{
}

// Nothing is owned here: m_ownedFactory stays empty and the factory and check are borrowed.
PlaybackOperator::PlaybackOperator(Registry& registry, EventBus& eventBus, DeviceController& deviceController,
                                   PlaybackFactory& factory, ShaderCheck& shaderCheck)
    : m_factory(factory), m_registry(registry), m_eventBus(eventBus), m_deviceController(deviceController),
      m_shaderCheck(shaderCheck)
{
    subscribeToEvents();
}

PlaybackOperator::~PlaybackOperator()
{
    finalize();
    // By now nothing else is left in any context that a set-aside player's GL names could hit. Most
    // set-aside workers had only not yet seen their close; a player whose worker still waits after
    // the grace is left to the process's end with it.
    const auto graceEnd = std::chrono::steady_clock::now() + HELD_PLAYERS_GRACE;
    // All held players share one deadline, HELD_PLAYERS_GRACE from now rather than a fresh grace
    // each, and each is polled every 2 ms until its worker ends or the deadline passes.
    for (std::unique_ptr<VideoPlayer>& player : m_heldPlayers) {
        while (player->isWindingDown() && std::chrono::steady_clock::now() < graceEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // release() gives up ownership without deleting, so the clear() below does not destroy a
        // player whose worker is still running.
        if (player->isWindingDown())
            static_cast<void>(player.release());
    }
    m_heldPlayers.clear();
}

void PlaybackOperator::subscribeToEvents()
{
    // A slot event that does not ask for playback is ignored.
    m_eventBus.subscribe<MediaSlotEvent>([this](const MediaSlotEvent& event) {
        if (event.triggerPlayback)
            toggleMedia(event.slotId);
    });
    // Kept only to light the matching edit button in updateDeviceController.
    m_eventBus.subscribe<EditModeEvent>([this](const EditModeEvent& event) { m_selectedEditButton = event.modeId; });
    // Before initialize there are no renderers; initialize itself loads each plane's saved effect.
    m_eventBus.subscribe<EffectShaderEvent>([this](const EffectShaderEvent& event) {
        if (m_isInitialized)
            reloadPlaneShader(event.planeId);
    });
    // Negative plane ids are ignored; the handler stops every active slot on the plane.
    m_eventBus.subscribe<PlaneEvent>([this](const PlaneEvent& event) {
        if (event.planeId >= 0)
            onPlaneEvent(event.planeId);
    });
}

void PlaybackOperator::initialize()
{
    // A second call does nothing, so the pools and renderers are never built twice.
    if (m_isInitialized)
        return;
    const int planeCount = static_cast<int>(m_registry.planes().size());
    // Both mixer lists and the awaited-effect entries are sized to the registry's plane count,
    // which bounds what isValidPlane accepts.
    m_planeMixers.resize(planeCount);
    m_planeMixers2.resize(planeCount);
    m_awaitedEffects.resize(planeCount);
    for (int plane = 0; plane < planeCount; ++plane) {
        // Each plane's saved effect is requested right away, so its check may still be pending
        // when the first update runs.
        m_planeRenderers.push_back(m_factory.createPlaneRenderer());
        loadPlaneEffect(plane, EO_Saved);
    }
    // The order of these three loops fixes the id layout: with 2 planes, video players are ids
    // 0–3, webcam players 4–5 and shader players 6–9; getFreeVideoPlayerId relies on the video
    // players coming first.
    for (int i = 0; i < 2 * planeCount; ++i) {
        m_videoPlayers.push_back(m_factory.createVideoPlayer());
        m_videoPlayers.back()->setMediaCheck(&m_registry.mediaPool().mediaCheck());
        m_mediaPlayers.push_back(m_videoPlayers.back().get());
    }
    for (int port = 0; port < WEBCAM_PLAYER_COUNT; ++port) {
        m_webcamPlayers.push_back(m_factory.createWebcamPlayer());
        m_webcamPlayers.back()->setPort(port);
        m_mediaPlayers.push_back(m_webcamPlayers.back().get());
    }
    for (int i = 0; i < 2 * planeCount; ++i) {
        m_shaderPlayers.push_back(m_factory.createShaderPlayer());
        m_mediaPlayers.push_back(m_shaderPlayers.back().get());
    }
    m_audioSystem.initialize();
    // Without an audio device at index 0, every player gets a null stream, which openAndPlay is
    // handed as it is and renderPlane skips.
    AudioDevice* device = m_audioSystem.audioDevice(0);
    for (size_t id = 0; id < m_mediaPlayers.size(); ++id)
        m_audioStreams.push_back(device ? device->createStream() : nullptr);
    // One empty entry per player id; startShader fills a shader player's entry when it starts.
    m_startedSources.assign(m_mediaPlayers.size(), std::nullopt);
    m_isInitialized = true;
}

void PlaybackOperator::finalize()
{
    // Cleared first, so that events and passes arriving during teardown do no work.
    m_isInitialized = false;
    // Must run before m_videoPlayers is cleared, or that clear would destroy players whose workers
    // are still winding down.
    setAsideHeldPlayers();
    m_videoPlayers.clear();
    m_webcamPlayers.clear();
    m_shaderPlayers.clear();
    m_planeRenderers.clear();
    m_awaitedEffects.clear();
    m_startedSources.clear();
    m_mediaPlayers.clear();
    m_planeMixers.clear();
    m_planeMixers2.clear();
    m_audioStreams.clear();
    m_audioSystem.finalize();
}

void PlaybackOperator::setAsideHeldPlayers()
{
    // Each video player is closed; only one still winding down after its close is moved aside,
    // leaving a null entry that the following clear drops.
    for (std::unique_ptr<VideoPlayer>& player : m_videoPlayers) {
        player->close();
        if (player->isWindingDown())
            m_heldPlayers.push_back(std::move(player));
    }
}

PlaneMixer2& PlaybackOperator::planeMixer(int planeId)
{
    // An id outside the plane range gets m_idleMixer, so the caller always has a mixer; what is
    // done to it reaches no plane.
    if (planeId < 0 || planeId >= static_cast<int>(m_planeMixers2.size()))
        return m_idleMixer;
    return m_planeMixers2[planeId];
}

MediaPlayer* PlaybackOperator::mediaPlayer(int playerId) const
{
    // Negative ids, such as the -1 of an empty bus, give null, which most callers test instead of
    // checking the id themselves.
    if (playerId < 0 || playerId >= static_cast<int>(m_mediaPlayers.size()))
        return nullptr;
    return m_mediaPlayers[playerId];
}

bool PlaybackOperator::awaitsChecks() const
{
    // A shader player counts while it holds a digest awaiting its verdict; an effect counts while
    // it waits, unless it has already been reported as unchecked.
    const auto awaitingPlayer = [](const std::unique_ptr<ShaderPlayer>& player) { return player->awaitedDigest(); };
    const auto awaitingEffect = [](const std::optional<AwaitedEffect>& effect) {
        return effect.has_value() && !effect->toldUnchecked;
    };
    return std::any_of(m_shaderPlayers.begin(), m_shaderPlayers.end(), awaitingPlayer) ||
           std::any_of(m_awaitedEffects.begin(), m_awaitedEffects.end(), awaitingEffect);
}

void PlaybackOperator::setGuardLimits(const DrawGuardLimits& limits)
{
    m_guard.setLimits(limits);
}

bool PlaybackOperator::awaitsOpens() const
{
    return std::any_of(m_videoPlayers.begin(), m_videoPlayers.end(),
                       [](const std::unique_ptr<VideoPlayer>& player) { return player->awaitsOpen(); });
}

size_t PlaybackOperator::playersHeldByTheirMedium() const
{
    // Counts the set-aside players whose workers have not ended yet.
    return static_cast<size_t>(std::count_if(m_heldPlayers.begin(), m_heldPlayers.end(),
                                             [](const std::unique_ptr<VideoPlayer>& player) { return player->isWindingDown(); }));
}

bool PlaybackOperator::isValidPlane(int planeId) const
{
    // Checks both bounds, mixers and registry planes, since either list may be the shorter one.
    return planeId >= 0 && planeId < static_cast<int>(m_planeMixers2.size()) &&
           planeId < static_cast<int>(m_registry.planes().size());
}

void PlaybackOperator::report(int type, const char* message)
{
    // The int is cast directly to PlaybackEvent::Type, so callers pass that enum's values.
    m_eventBus.publish(PlaybackEvent(static_cast<PlaybackEvent::Type>(type), message));
}

bool PlaybackOperator::isPlayerIdActive(int playerId) const
{
    // An id is active when some PlaneMixer2 bus lists it; -1 never is.
    if (playerId < 0)
        return false;
    for (const PlaneMixer2& mixer : m_planeMixers2)
        if (contains(mixer.activePlayerIds(), playerId))
            return true;
    return false;
}

// A player is free when no bus holds it and no playing slot still names it: a player that lost
// its bus earlier in this pass keeps its old slot until the next update stops it.
bool PlaybackOperator::isPlayerFree(int playerId) const
{
    if (isPlayerIdActive(playerId))
        return false;
    const InputMappings& mappings = m_registry.inputMappings();
    // Checks the active configs of every playing slot, not only those of the plane being filled.
    for (int slotId : mappings.activeSlotIds()) {
        const InputConfig* active = mappings.getInputConfig(slotId, true);
        if (active && active->playerId == playerId)
            return false;
    }
    return true;
}

bool PlaybackOperator::getFreeVideoPlayerId(int& playerId, int) const
{
    // A player whose worker, let go inside FFmpeg, has not ended yet opens nothing before it has.
    for (int id = 0; id < static_cast<int>(m_videoPlayers.size()); ++id) {
        // Ids below the number of video players are video players by initialize's order; the
        // lowest free id that is not winding down is returned.
        const auto* player = dynamic_cast<VideoPlayer*>(m_mediaPlayers[id]);
        if (isPlayerFree(id) && player && !player->isWindingDown()) {
            playerId = id;
            return true;
        }
    }
    return false;
}

bool PlaybackOperator::getWebcamPlayerIdFromPort(int port, int& playerId) const
{
    // Returns the first webcam player on the port; with 2 planes, port 0 gives id 4 and port 1
    // gives id 5.
    for (int id = 0; id < static_cast<int>(m_mediaPlayers.size()); ++id) {
        auto* webcam = dynamic_cast<WebcamPlayer*>(m_mediaPlayers[id]);
        if (webcam && webcam->getPort() == port) {
            playerId = id;
            return true;
        }
    }
    return false;
}

bool PlaybackOperator::getFreeShaderPlayerId(int& playerId, int planeId, int slotId)
{
    // Only shader players pass the cast; the lowest free id wins, and only when none is free is a
    // displaced one taken.
    for (int id = 0; id < static_cast<int>(m_mediaPlayers.size()); ++id) {
        if (isPlayerFree(id) && dynamic_cast<ShaderPlayer*>(m_mediaPlayers[id])) {
            playerId = id;
            return true;
        }
    }
    return takeDisplacedShaderPlayer(playerId, planeId, slotId);
}

bool PlaybackOperator::takeDisplacedShaderPlayer(int& playerId, int planeId, int slotId)
{
    // The first fallback: a shader player still named by an active slot but on no bus, having lost
    // its bus earlier in this pass. Its slot is ended and the player closed.
    InputMappings& mappings = m_registry.inputMappings();
    for (int displaced : mappings.activeSlotIds()) {
        const InputConfig* active = mappings.getInputConfig(displaced, true);
        const int id = active ? active->playerId : -1;
        if (!dynamic_cast<ShaderPlayer*>(mediaPlayer(id)) || isPlayerIdActive(id))
            continue;
        mappings.deactivateInputConfig(displaced);
        m_mediaPlayers[id]->close();
        // After the deactivation it is free unless yet another active slot names the same player,
        // in which case the search goes on.
        if (isPlayerFree(id)) {
            playerId = id;
            return true;
        }
    }
    if (!isValidPlane(planeId))
        return false;
    // The mixer's turn-around: a slot other than the latest's takes the other bus.
    PlaneMixer2& mixer = m_planeMixers2[planeId];
    const int latest = mixer.latestBus();
    // Example: slot 5 on latest bus 1 pressed again takes bus 1; slot 7 pressed instead takes bus
    // 0, the older bus.
    const int taken = mixer.getBus(latest).slotId == slotId ? latest : 1 - latest;
    const int id = mixer.getBus(taken).playerId;
    // A bus holding a video, a webcam or nothing frees no shader player.
    if (!dynamic_cast<ShaderPlayer*>(mediaPlayer(id)))
        return false;
    // Releasing the bus also ends the slot it held and closes its player.
    releaseBus(mixer, taken);
    playerId = id;
    // playerId is set even when false is returned; callers use it only on true.
    return isPlayerFree(id);
}

void PlaybackOperator::toggleMedia(int slotId)
{
    if (!m_isInitialized)
        return;
    InputMappings& mappings = m_registry.inputMappings();
    const InputConfig* staged = mappings.getInputConfig(slotId, false);
    // Without a staged config, showMedia reports the empty slot.
    if (!staged) {
        showMedia(slotId);
        return;
    }
    // A playing slot is turned around on the plane it plays on, not on a plane staged since.
    const InputConfig* active = mappings.getInputConfig(slotId, true);
    const int planeId = active ? active->planeId : staged->planeId;
    if (!isValidPlane(planeId))
        return;
    // The mixer decides the turn-around; only a true result starts the slot, otherwise nothing is
    // started.
    if (m_planeMixers2[planeId].toggle(slotId))
        showMedia(slotId);
}

void PlaybackOperator::showMedia(int slotId)
{
    if (!m_isInitialized)
        return;
    Settings& settings = m_registry.settings();
    // Refused in order: outputs still being scanned, an empty slot, an invalid plane, then a plane
    // output that is out of range or unnamed.
    if (!settings.isHdmiOutputReady) {
        report(PlaybackEvent::NoDisplay, "Still scanning");
        return;
    }
    InputMappings& mappings = m_registry.inputMappings();
    InputConfig* config = mappings.getInputConfig(slotId, false);
    if (!config) {
        report(PlaybackEvent::NoMedia, "empty slot");
        return;
    }
    const int planeId = config->planeId;
    if (!isValidPlane(planeId))
        return;
    // The fade time reaches both mixers before the output check, so even a refused start passes it
    // on.
    m_planeMixers[planeId].setFadeTime(settings.fadeTime);
    m_planeMixers2[planeId].setFadeTime(settings.fadeTime);
    // Example: a plane on output 1 while only output 0 is listed is reported as "No HDMI-OUT1".
    const int outputId = m_registry.planes()[planeId].hdmiId;
    if (outputId < 0 || outputId >= static_cast<int>(settings.hdmiOutputs.size()) ||
        settings.hdmiOutputs[outputId].name.empty()) {
        report(PlaybackEvent::NoDisplay, ("No HDMI-OUT" + std::to_string(outputId)).c_str());
        return;
    }

    int playerId = -1;
    bool started = false;
    // Dispatch is on the config's dynamic type; any other kind leaves started false and the slot
    // untouched.
    if (dynamic_cast<VideoInputConfig*>(config))
        started = startVideo(*config, playerId);
    else if (dynamic_cast<HdmiInputConfig*>(config))
        started = startLiveInput(*config, playerId);
    else if (dynamic_cast<ShaderInputConfig*>(config))
        started = startShader(*config, slotId, playerId);
    if (!started)
        return;

    // The player id goes on the staged config and on the plane's bus before the slot is activated;
    // a failed start changes none of them.
    config->playerId = playerId;
    m_planeMixers2[planeId].setPlayerId(slotId, playerId);
    mappings.activateInputConfig(slotId);
}

bool PlaybackOperator::startVideo(InputConfig& config, int& playerId)
{
    auto& video = static_cast<VideoInputConfig&>(config);
    if (!getFreeVideoPlayerId(playerId, video.planeId))
        return false;
    // The slot starts at once, without a picture; the player's worker opens the file and plays
    // it, and the pass after the open takes what the file tells, or ends the slot.
    auto* player = static_cast<VideoPlayer*>(m_mediaPlayers[playerId]);
    // The loop mode and the in and out points are set before openAndPlay, so the worker starts
    // from them.
    player->setLooping(video.loopMode);
    player->setInPoint(video.inPoint);
    player->setOutPoint(video.outPoint);
    player->openAndPlay(video.fileName, m_audioStreams[playerId]);
    return true;
}

void PlaybackOperator::finishOpens()
{
    InputMappings& mappings = m_registry.inputMappings();
    // Only a slot whose active config is a video, whose player awaits its open and which is still
    // on a bus gets its open finished.
    for (int slotId : mappings.activeSlotIds()) {
        const InputConfig* active = mappings.getInputConfig(slotId, true);
        VideoInputConfig* video = mappings.getVideoInputConfig(slotId, false);
        auto* player = dynamic_cast<VideoPlayer*>(mediaPlayer(active->playerId));
        if (video && player && player->awaitsOpen() && dynamic_cast<const VideoInputConfig*>(active) &&
            isPlayerIdActive(active->playerId))
            finishOpen(slotId, active->planeId, *video, *player);
    }
}

void PlaybackOperator::finishOpen(int slotId, int planeId, VideoInputConfig& video, VideoPlayer& player)
{
    // Any progress other than failed or opened means the file is still opening; it is tried again
    // next pass.
    const VideoPlayer::OpenProgress progress = player.finishOpen();
    if (progress == VideoPlayer::OP_Failed) {
        std::printf("Could not play!!\n");
        const std::string error = player.errorString();
        report(PlaybackEvent::FileNotSupported, error.empty() ? "File could not be opened." : error.c_str());
        player.close();
        endFailedStart(slotId, planeId);
        return;
    }
    if (progress != VideoPlayer::OP_Opened)
        return;
    // An out point of 0 or less means none was set: a 12.5 s file gets 12.5.
    if (video.outPoint <= 0.0)
        video.outPoint = player.duration();
    video.fps = player.fps();
    video.duration = player.duration();
    // The active config gets the same values, so both views of the slot agree.
    if (VideoInputConfig* active = m_registry.inputMappings().getVideoInputConfig(slotId, true)) {
        active->outPoint = video.outPoint;
        active->fps = video.fps;
        active->duration = video.duration;
    }
    player.setOutPoint(video.outPoint);
}

bool PlaybackOperator::startLiveInput(InputConfig& config, int& playerId)
{
    const Settings& settings = m_registry.settings();
    const int port = static_cast<HdmiInputConfig&>(config).hdmiPort;
    // Refused in order: inputs still being scanned, then a port that is unknown or, with CSI
    // capture, not showing the ready label.
    if (!settings.isHdmiInputReady) {
        report(PlaybackEvent::InputNotReady, "Still scanning");
        return false;
    }
    const bool portKnown = port >= 0 && port < static_cast<int>(settings.hdmiInputs.size());
    const std::string noInput = "No HDMI-IN" + std::to_string(port);
    if (!settings.useUvcCaptureDevice && (!portKnown || settings.hdmiInputs[port].label != CSI_READY_LABEL)) {
        report(PlaybackEvent::NoDisplay, noInput.c_str());
        return false;
    }
    // With UVC capture the label is not checked, but the port must still be in the list and have a
    // webcam player.
    if (!portKnown || !getWebcamPlayerIdFromPort(port, playerId))
        return false;
    auto* player = static_cast<WebcamPlayer*>(m_mediaPlayers[playerId]);
    // A player already playing is reused as it is, so a second slot on the same port starts
    // without reopening the device.
    if (!player->isPlaying()) {
        player->setCaptureType(settings.useUvcCaptureDevice ? CT_WEBCAM_NON_ZERO : CT_CSI);
        // A device that cannot be opened would leave the slot lit with nothing to show.
        if (!player->openFile(settings.hdmiInputs[port].devicePath, nullptr)) {
            const std::string error = player->errorString();
            report(PlaybackEvent::NoDisplay, error.empty() ? noInput.c_str() : error.c_str());
            return false;
        }
        player->play();
    }
    return true;
}

bool PlaybackOperator::startShader(InputConfig& config, int slotId, int& playerId)
{
    auto& shader = static_cast<ShaderInputConfig&>(config);
    if (!getFreeShaderPlayerId(playerId, shader.planeId, slotId))
        return false;
    auto* player = static_cast<ShaderPlayer*>(m_mediaPlayers[playerId]);
    // A file that cannot be read gives nothing, which becomes an Unsafe verdict below and is
    // refused.
    std::optional<ShaderSources> sources = ShaderSources::read(ShaderFiles::generative(shader.fileName));
    // A new file's parameters are taken whole from it once it is loaded: it starts at its defaults.
    const ShaderConfig& values = shader.changed ? ShaderConfig() : shader.shaderConfig;
    // Checked at the values the first draw uses.
    if (sources)
        sources = atValues(std::move(*sources), values);
    // A shader stopped as too slow at these same sources and values is refused before any check.
    if (sources && m_guard.wasStoppedAt(sources->digest())) {
        reportSlowShader(shader.fileName);
        return false;
    }
    // A press superseded before the verdict closes the player, which lets the check go.
    ShaderCheck::Claim claim;
    const ShaderCheck::Verdict verdict =
        sources ? m_shaderCheck.request(*sources, claim) : ShaderCheck::Verdict::Unsafe;
    // Only Pending and Safe go on; Unsafe and Unknown are refused at once, unlike a plane effect,
    // which waits out an Unknown check.
    if (verdict != ShaderCheck::Verdict::Pending && verdict != ShaderCheck::Verdict::Safe) {
        refuseShader();
        return false;
    }
    // The slot starts without a picture; the first pass after the verdict with a build to spare
    // compiles what was checked.
    if (shader.changed)
        shader.shaderConfig = ShaderConfig();
    // Kept by player id so that stopSlowShader can remember a stop by this start's sources.
    m_startedSources[playerId] = *sources;
    // The sources and the claim move into the player, which then reports an awaited digest until
    // updateShaderSlot loads or refuses it.
    player->awaitCheck(std::move(*sources), std::move(claim));
    return true;
}

void PlaybackOperator::refuseShader()
{
    std::printf("Could not open custom shader!!\n");
    report(PlaybackEvent::FileNotSupported, "Shader not supported");
}

void PlaybackOperator::reportSlowShader(const std::string& fileName)
{
    std::printf("Custom shader too slow: %s\n", fileName.c_str());
    report(PlaybackEvent::FileNotSupported, "Shader too slow");
}

void PlaybackOperator::stopMedia(int slotId)
{
    if (!m_isInitialized)
        return;
    const InputConfig* active = m_registry.inputMappings().getInputConfig(slotId, true);
    if (!active || !isValidPlane(active->planeId))
        return;
    // Only the older PlaneMixer is told to fade out and activated; the slot's PlaneMixer2 buses
    // are left as they are.
    m_planeMixers[active->planeId].startFade(-1);
    m_planeMixers[active->planeId].activate();
}

void PlaybackOperator::reloadPlaneShader(int planeId)
{
    // An effect chosen now is taken back if it is refused, unlike a saved one.
    loadPlaneEffect(planeId, EO_Chosen);
}

void PlaybackOperator::loadPlaneEffect(int planeId, EffectOrigin origin)
{
    if (planeId < 0 || planeId >= static_cast<int>(m_planeRenderers.size()) ||
        planeId >= static_cast<int>(m_registry.planes().size()))
        return;
    PlaneSettings& plane = m_registry.planes()[planeId];
    PlaneRenderer& renderer = *m_planeRenderers[planeId];
    // An effect still awaited is dropped, along with its claim on the check.
    m_awaitedEffects[planeId].reset();
    const std::string& effect = plane.extShaderFilename;
    // No effect: the plane's own program is loaded directly, without a check.
    if (effect.empty()) {
        renderer.loadShader(effect);
        mergeEffectParameters(plane, renderer);
        return;
    }
    std::optional<ShaderSources> sources = ShaderSources::read(ShaderFiles::planeEffect(effect));
    // Checked at the values the first draw uses.
    if (sources)
        sources = atValues(std::move(*sources), plane.shaderConfig);
    ShaderCheck::Claim claim;
    const ShaderCheck::Verdict verdict =
        sources ? m_shaderCheck.request(*sources, claim) : ShaderCheck::Verdict::Unsafe;
    // The load waits for updateAwaitedEffects, which applies it once the verdict is Safe and a
    // build is to spare.
    if (verdict == ShaderCheck::Verdict::Pending || verdict == ShaderCheck::Verdict::Safe) {
        // The plane draws as it does until the verdict; the first pass after it with a build to
        // spare loads what was checked.
        m_awaitedEffects[planeId] = AwaitedEffect{std::move(*sources), origin};
        m_awaitedEffects[planeId]->claim = std::move(claim);
        mergeEffectParameters(plane, renderer);
        return;
    }
    // A check that cannot be made now is reported as a failed load at once, yet stays awaited for
    // a later verdict.
    if (verdict == ShaderCheck::Verdict::Unknown) {
        awaitLaterCheck(planeId, AwaitedEffect{std::move(*sources), origin});
        return;
    }
    // Unsafe, or a file that could not be read: refused, and a fresh choice is taken back.
    applyPlaneEffect(planeId, nullptr, origin == EO_Chosen);
}

void PlaybackOperator::awaitLaterCheck(int planeId, AwaitedEffect effect)
{
    applyPlaneEffect(planeId, nullptr, false);
    // Marked so that updateAwaitedEffects skips it while it stays Unknown and awaitsChecks no
    // longer counts it.
    effect.toldUnchecked = true;
    m_awaitedEffects[planeId] = std::move(effect);
}

void PlaybackOperator::applyPlaneEffect(int planeId, const ShaderSources* checked, bool takeBackOnFailure)
{
    PlaneSettings& plane = m_registry.planes()[planeId];
    PlaneRenderer& renderer = *m_planeRenderers[planeId];
    // Without checked sources nothing is loaded and the failure branch runs.
    const bool loaded = checked && renderer.loadShader(*checked);
    if (loaded) {
        // The build granted to the load is that of its first draw as well.
        renderer.setMayBuild(true);
        m_guard.restart({ShowGuard::SK_Effect, planeId});
    } else {
        // The plane keeps drawing its previous program. A choice just made that was refused goes
        // back to that program's effect; a saved one, or one that could not be checked now, stays
        // in the settings, to be loaded at a later start or choice.
        std::printf("Could not load custom FX: %s\n", plane.extShaderFilename.c_str());
        if (takeBackOnFailure)
            plane.extShaderFilename = renderer.effectFile();
        report(PlaybackEvent::FileNotSupported, "FX could not be loaded");
    }
    mergeEffectParameters(plane, renderer);
}

void PlaybackOperator::updateAwaitedEffects()
{
    for (int planeId = 0; planeId < static_cast<int>(m_awaitedEffects.size()); ++planeId) {
        std::optional<AwaitedEffect>& awaited = m_awaitedEffects[planeId];
        if (!awaited)
            continue;
        // known() only looks up a verdict already asked for, without requesting a new check.
        const ShaderCheck::Verdict verdict = m_shaderCheck.known(awaited->digest);
        const bool stillUnchecked = verdict == ShaderCheck::Verdict::Unknown && awaited->toldUnchecked;
        if (verdict == ShaderCheck::Verdict::Pending || stillUnchecked)
            continue;
        // An effect is wanted only while the plane still names the same effect file; one replaced
        // in the meantime is dropped.
        const bool wanted = planeId < static_cast<int>(m_registry.planes().size()) &&
                            m_registry.planes()[planeId].extShaderFilename == awaited->sources.files.effect;
        // A safe, wanted effect also needs a build from the guard in this pass; without one it
        // stays awaited, and unwanted ones are dropped without spending a build.
        if (wanted && verdict == ShaderCheck::Verdict::Safe && !m_guard.takeBuild())
            continue;
        // Moved out before it is used, since awaitLaterCheck writes this entry again.
        AwaitedEffect effect = std::move(*awaited);
        awaited.reset();
        if (!wanted)
            continue;
        // Reaching here with Unknown means it was not reported yet: it is reported now and marked;
        // Unsafe is applied as a refusal.
        if (verdict == ShaderCheck::Verdict::Unknown)
            awaitLaterCheck(planeId, std::move(effect));
        else
            applyPlaneEffect(planeId, verdict == ShaderCheck::Verdict::Safe ? &effect.sources : nullptr,
                             effect.origin == EO_Chosen);
    }
}

void PlaybackOperator::mergeEffectParameters(PlaneSettings& plane, const PlaneRenderer& renderer)
{
    // A renderer without a program has no parameters: merging its empty set would erase the
    // performer's values.
    if (!renderer.hasProgram())
        return;
    // When the program drawn is the plane's chosen effect its set is applied with update;
    // otherwise, for example while a newer choice awaits its check, the set is used only through
    // extend.
    if (renderer.effectFile() == plane.extShaderFilename)
        plane.shaderConfig.update(renderer.shaderConfig());
    else
        plane.shaderConfig.extend(renderer.shaderConfig());
}

void PlaybackOperator::onPlaneEvent(int planeId)
{
    InputMappings& mappings = m_registry.inputMappings();
    // Slots are collected first and deactivated after the loop, so the active list is not changed
    // while it is iterated.
    std::vector<int> stopped;
    for (int slotId : mappings.activeSlotIds()) {
        const InputConfig* active = mappings.getInputConfig(slotId, true);
        if (!active || active->planeId != planeId || active->playerId < 0)
            continue;
        MediaPlayer* player = mediaPlayer(active->playerId);
        // Live inputs keep their capture running, since a webcam player can serve more than one
        // slot.
        if (player && !dynamic_cast<const HdmiInputConfig*>(active))
            player->close();
        stopped.push_back(slotId);
    }
    for (int slotId : stopped)
        mappings.deactivateInputConfig(slotId);
}

void PlaybackOperator::releaseBus(PlaneMixer2& mixer, int bus)
{
    // Copied before the bus is cleared, since clearBus resets what it holds.
    const PlaneMixer2::Bus released = mixer.getBus(bus);
    mixer.clearBus(bus);
    if (released.slotId >= 0)
        m_registry.inputMappings().deactivateInputConfig(released.slotId);
    MediaPlayer* player = mediaPlayer(released.playerId);
    // Webcam players are never closed here; updatePlayers spares them as well.
    if (player && !dynamic_cast<WebcamPlayer*>(player))
        player->close();
}

void PlaybackOperator::update(float dt)
{
    if (!m_isInitialized)
        return;
    m_guard.newPass(ShowGuard::Seconds{dt});
    // Every renderer starts the pass without leave to build; only a granted effect load or
    // renderPlane's request to the guard gives one.
    for (const std::unique_ptr<PlaneRenderer>& renderer : m_planeRenderers)
        renderer->setMayBuild(false);
    // Costs of the previous frame's draws are judged before anything new loads or starts this
    // pass.
    guardShow();
    updateAwaitedEffects();
    // Before the fades, so that a first picture decoded while the file opened counts in this pass.
    finishOpens();
    updateFades(dt);
    stopEndedBuses();
    updateDormantMixers(dt);

    std::vector<int> planesInUse;
    std::vector<int> playersInUse;
    std::vector<int> slotsToStop;
    // Slots to stop are collected and deactivated only after the loop has walked the active list.
    for (int slotId : m_registry.inputMappings().activeSlotIds())
        updatePlayingSlot(slotId, planesInUse, playersInUse, slotsToStop);
    for (int slotId : slotsToStop)
        m_registry.inputMappings().deactivateInputConfig(slotId);

    updatePlayers(playersInUse);
    // An older mixer whose plane has no playing slot this pass is reset.
    for (int plane = 0; plane < static_cast<int>(m_planeMixers.size()); ++plane)
        if (!contains(planesInUse, plane))
            m_planeMixers[plane].reset();
    updateDeviceController();
}

void PlaybackOperator::updateFades(float dt)
{
    // Fetched every pass, so a changed fade time applies even to fades already running.
    const float fadeTime = m_registry.settings().fadeTime;
    for (PlaneMixer2& mixer : m_planeMixers2) {
        mixer.setFadeTime(fadeTime);
        for (int bus = 0; bus < 2; ++bus) {
            PlaneMixer2::Bus& state = mixer.getBus(bus);
            MediaPlayer* player = mediaPlayer(state.playerId);
            // hasPicture latches on the player's first ready frame; renderPlane binds a bus's
            // texture only once it is set.
            if (player && !state.hasPicture && player->isFrameReady())
                state.hasPicture = true;
        }
        // The older bus still fades to its target while the newest one holds no player.
        const bool latestEmpty = mixer.getBus(mixer.latestBus()).playerId < 0;
        const bool olderHeld = mixer.getBus(1 - mixer.latestBus()).playerId >= 0;
        if (mixer.isBusActive() || (latestEmpty && olderHeld))
            mixer.update(dt);
    }
}

void PlaybackOperator::stopEndedBuses()
{
    const InputMappings& mappings = m_registry.inputMappings();
    for (PlaneMixer2& mixer : m_planeMixers2) {
        for (int bus = 0; bus < 2; ++bus) {
            const PlaneMixer2::Bus& state = mixer.getBus(bus);
            if (state.playerId < 0)
                continue;
            // Fully faded out means both the fade and its target are at or below 0; a bus merely
            // heading to 0 keeps its player until then.
            const bool fadedOut = state.fade <= 0.0f && state.fadeTarget <= 0.0f;
            // A slot cleared from the menus while it played gives its bus and player back.
            const bool slotCleared = state.slotId >= 0 && !mappings.getInputConfig(state.slotId, true);
            if (fadedOut || slotCleared)
                releaseBus(mixer, bus);
        }
    }
}

void PlaybackOperator::updateDormantMixers(float dt)
{
    const Settings& settings = m_registry.settings();
    for (PlaneMixer& mixer : m_planeMixers) {
        // The older mixer is activated once the player it fades to has a frame ready.
        MediaPlayer* target = mediaPlayer(mixer.toId());
        if (target && target->isFrameReady())
            mixer.activate();
        // With the fader on, analog0 sets the mix directly; otherwise the mix advances on its own
        // by dt.
        if (settings.useFader)
            mixer.setMixValue(settings.analog0);
        else
            mixer.updateAutoFade(dt);
    }
}

void PlaybackOperator::updatePlayingSlot(int slotId, std::vector<int>& planesInUse, std::vector<int>& playersInUse,
                                         std::vector<int>& slotsToStop)
{
    InputMappings& mappings = m_registry.inputMappings();
    InputConfig* staged = mappings.getInputConfig(slotId, false);
    // An edited slot is restarted once through showMedia, then the flag is cleared so it does not
    // happen again.
    if (staged && staged->changed) {
        showMedia(slotId);
        staged->changed = false;
    }
    const InputConfig* active = mappings.getInputConfig(slotId, true);
    if (staged && active && staged->planeId != active->planeId)
        migrateActiveSlotPlane(slotId, staged->planeId);
    // Read again, since showMedia or the migration may have replaced the active config.
    active = mappings.getInputConfig(slotId, true);
    if (!active || active->playerId < 0)
        return;
    MediaPlayer* player = mediaPlayer(active->playerId);
    if (!player) {
        slotsToStop.push_back(slotId);
        std::printf("No Media Player on Slot: %d\n", slotId);
        return;
    }
    // A player that is on no bus ends its slot, for example after stopEndedBuses released that
    // bus.
    if (!isPlayerIdActive(active->playerId)) {
        slotsToStop.push_back(slotId);
        std::printf("Delete Inactive Slot: %d\n", slotId);
        return;
    }
    planesInUse.push_back(active->planeId);
    playersInUse.push_back(active->playerId);

    // Per-kind work applies only when the player and the active config are of the same kind.
    auto* videoPlayer = dynamic_cast<VideoPlayer*>(player);
    if (videoPlayer && dynamic_cast<const VideoInputConfig*>(active))
        updateVideoSlot(slotId, active->planeId, *videoPlayer);
    auto* shaderPlayer = dynamic_cast<ShaderPlayer*>(player);
    if (shaderPlayer && dynamic_cast<const ShaderInputConfig*>(active))
        updateShaderSlot(slotId, active->planeId, active->playerId, *shaderPlayer);
}

void PlaybackOperator::updateVideoSlot(int slotId, int planeId, VideoPlayer& player)
{
    VideoInputConfig* video = m_registry.inputMappings().getVideoInputConfig(slotId, false);
    if (!video)
        return;
    // What a file still opening tells is not known yet; the worker has what it needs to begin.
    if (player.awaitsOpen())
        return;
    // Read before the player is updated, since the loop mode also decides when the slot ends
    // below.
    const bool looping = video->loopMode != VideoInputConfig::LM_NONE;
    player.setLooping(video->loopMode);
    video->fps = player.fps();
    video->currentTime = player.currentTime();
    video->duration = player.duration();
    player.setInPoint(video->inPoint);
    player.setOutPoint(video->outPoint);
    // Orientation counts quarter turns: 3 becomes 270 degrees.
    player.setOrientation(video->orientation * 90);
    player.pause(video->isPaused);
    // A looping file ends only when it can no longer be read; it then fades out as any other.
    const bool ended = !player.isPlaying() && !player.isFrameReady();
    if (looping && !ended)
        return;
    // Without a known out point there is no fade point; the end of the stream still ends it.
    const double outPoint = player.outPoint();
    // Example: an out point of 20 s with a fade time of 2 s starts the fade out at 18 s.
    const bool atFadePoint =
        outPoint > 0.0 && player.currentTime() >= outPoint - static_cast<double>(m_registry.settings().fadeTime);
    if (!ended && !atFadePoint)
        return;
    // Only the target is set to 0; stopEndedBuses releases the bus once the fade has actually
    // reached 0.
    fadeOutSlot(slotId, planeId);
}

void PlaybackOperator::fadeOutSlot(int slotId, int planeId)
{
    if (!isValidPlane(planeId))
        return;
    PlaneMixer2& mixer = m_planeMixers2[planeId];
    // Both buses are checked, since the slot's bus depends on the mixer's turn-around.
    for (int bus = 0; bus < 2; ++bus)
        if (mixer.getBus(bus).slotId == slotId)
            mixer.getBus(bus).fadeTarget = 0.0f;
}

void PlaybackOperator::endFailedStart(int slotId, int planeId)
{
    if (!isValidPlane(planeId))
        return;
    // On the latest bus, the trigger's own turn-around also gives the plane back to the source
    // that was fading out, which the fade had not touched yet since the slot had no picture.
    PlaneMixer2& mixer = m_planeMixers2[planeId];
    const PlaneMixer2::Bus& latest = mixer.getBus(mixer.latestBus());
    // Only when the latest bus holds this slot and is still fading in is it turned around.
    if (latest.slotId == slotId && latest.fadeTarget > 0.0f)
        mixer.toggle(slotId);
    fadeOutSlot(slotId, planeId);
}

void PlaybackOperator::updateShaderSlot(int slotId, int planeId, int playerId, ShaderPlayer& player)
{
    ShaderInputConfig* shader = m_registry.inputMappings().getShaderInputConfig(slotId, false);
    if (!shader)
        return;
    // A non-null digest means the source still waits for its check; once loaded, it is not waited
    // for again.
    if (const std::string* awaited = player.awaitedDigest()) {
        const ShaderCheck::Verdict verdict = m_shaderCheck.known(*awaited);
        if (verdict == ShaderCheck::Verdict::Pending)
            return;
        // A safe source without a build to spare stays dark and is tried again next pass.
        if (verdict == ShaderCheck::Verdict::Safe && !m_guard.takeBuild())
            return;
        // Refused, or its check could not be made: the slot ends as a start that failed.
        if (verdict != ShaderCheck::Verdict::Safe || !player.loadAwaited()) {
            player.close();
            refuseShader();
            endFailedStart(slotId, planeId);
            return;
        }
        m_guard.restart({ShowGuard::SK_Source, playerId});
        // The slot's parameters are taken from the program just loaded.
        shader->shaderConfig.update(player.shaderConfig());
    }
    const Settings& settings = m_registry.settings();
    // Only float parameters the shader declares under these names are overwritten; a shader with
    // an iTime float gets the settings' current time each pass.
    const std::pair<const char*, float> liveValues[] = {
        {"iTime", settings.currentTime}, {"analog0", settings.analog0}, {"analog1", settings.analog1},
        {"analog2", settings.analog2},   {"analog3", settings.analog3},
    };
    for (const auto& [name, value] : liveValues) {
        const auto found = shader->shaderConfig.params.find(name);
        if (found == shader->shaderConfig.params.end())
            continue;
        if (auto* parameter = std::get_if<FloatParameter>(&found->second))
            parameter->value = value;
    }
    player.setShaderUniforms(shader->shaderConfig);
}

void PlaybackOperator::guardShow()
{
    // Each player's costs are drained completely every pass, so none are left for a later pass;
    // only an active player's costs count.
    for (int id = 0; id < static_cast<int>(m_mediaPlayers.size()); ++id) {
        auto* player = dynamic_cast<ShaderPlayer*>(m_mediaPlayers[id]);
        // A GPU's times may come several in one pass. What a player drew before its slot ended is
        // no show's any more.
        while (const std::optional<DrawCost> cost = player ? player->takeDrawCost() : std::nullopt)
            if (isPlayerIdActive(id))
                m_guard.take({ShowGuard::SK_Source, id}, *cost);
    }
    for (int planeId = 0; planeId < static_cast<int>(m_planeRenderers.size()); ++planeId) {
        PlaneRenderer& renderer = *m_planeRenderers[planeId];
        // The program without an effect is the system's own.
        const ShowGuard::SubjectKind kind = renderer.effectFile().empty() ? ShowGuard::SK_Plane : ShowGuard::SK_Effect;
        while (const std::optional<DrawCost> cost = renderer.takeDrawCost())
            m_guard.take({kind, planeId}, *cost);
    }
    // Sources judged too slow are stopped; every other subject, a plane's own program included,
    // goes to dropSlowEffect.
    for (const ShowGuard::Subject& subject : m_guard.judge()) {
        if (subject.kind == ShowGuard::SK_Source)
            stopSlowShader(subject.id);
        else
            dropSlowEffect(subject.id);
    }
}

void PlaybackOperator::stopSlowShader(int playerId)
{
    InputMappings& mappings = m_registry.inputMappings();
    // Every active slot that uses the player is reported, remembered and released.
    for (int slotId : mappings.activeSlotIds()) {
        const InputConfig* active = mappings.getInputConfig(slotId, true);
        if (!active || active->playerId != playerId)
            continue;
        const auto* shader = dynamic_cast<const ShaderInputConfig*>(active);
        const ShaderInputConfig* staged = mappings.getShaderInputConfig(slotId, false);
        reportSlowShader(shader ? shader->fileName : std::string());
        // Started again at the same values, it would hold the outputs again.
        if (const std::optional<ShaderSources>& started = m_startedSources[playerId])
            m_guard.rememberStop(atValues(*started, staged ? staged->shaderConfig : ShaderConfig()).digest());
        if (isValidPlane(active->planeId)) {
            PlaneMixer2& mixer = m_planeMixers2[active->planeId];
            for (int bus = 0; bus < 2; ++bus)
                if (mixer.getBus(bus).slotId == slotId)
                    releaseBus(mixer, bus);
        }
    }
    // Not drawn again, whatever still names it.
    m_mediaPlayers[playerId]->close();
}

void PlaybackOperator::updatePlayers(const std::vector<int>& playersInUse)
{
    // Every non-webcam player not used this pass is closed, and every player is updated.
    for (int id = 0; id < static_cast<int>(m_mediaPlayers.size()); ++id) {
        MediaPlayer* player = m_mediaPlayers[id];
        if (!contains(playersInUse, id) && !dynamic_cast<WebcamPlayer*>(player))
            player->close();
        player->update();
    }
}

void PlaybackOperator::migrateActiveSlotPlane(int slotId, int planeId)
{
    InputMappings& mappings = m_registry.inputMappings();
    InputConfig* active = mappings.getInputConfig(slotId, true);
    if (!active)
        return;
    const int oldPlane = active->planeId;
    // Nothing moves when the plane is the same or either plane is invalid.
    if (planeId == oldPlane || !isValidPlane(planeId) || !isValidPlane(oldPlane))
        return;
    // The active and staged configs are both moved, so the next pass sees no difference to
    // migrate.
    active->planeId = planeId;
    if (InputConfig* staged = mappings.getInputConfig(slotId, false))
        staged->planeId = planeId;
    if (active->playerId < 0)
        return;

    PlaneMixer2& from = m_planeMixers2[oldPlane];
    int busIndex = -1;
    for (int bus = 0; bus < 2 && busIndex < 0; ++bus)
        if (from.getBus(bus).slotId == slotId)
            busIndex = bus;
    // A slot no bus holds only changes planes; giving it a bus would put its player on two.
    if (busIndex < 0)
        return;
    const int playerId = from.getBus(busIndex).playerId;
    const bool hasPicture = from.getBus(busIndex).hasPicture;
    from.clearBus(busIndex);

    PlaneMixer2& to = m_planeMixers2[planeId];
    // Every occupied bus of the target plane is released, so the moving slot replaces whatever
    // played there.
    for (int bus = 0; bus < 2; ++bus)
        if (to.getBus(bus).playerId >= 0)
            releaseBus(to, bus);
    if (playerId < 0)
        return;
    to.setPlayerId(slotId, playerId);
    // Whether the player already had a picture is carried over to the new bus.
    to.showBusNow(hasPicture);
}

void PlaybackOperator::renderPlane(const ScreenOptions& screen)
{
    if (!m_isInitialized)
        return;
    Settings& settings = m_registry.settings();
    // Volume is scaled by a tenth: 7 becomes 0.7.
    for (AudioStream* stream : m_audioStreams)
        if (stream)
            stream->setVolume(static_cast<float>(settings.volume / 10.0));

    InputMappings& mappings = m_registry.inputMappings();
    std::vector<int> planes;
    // Each plane with an active slot is listed once and sorted, so lower plane ids are drawn first
    // and higher ones blended over them.
    for (int slotId : mappings.activeSlotIds()) {
        const InputConfig* active = mappings.getInputConfig(slotId, true);
        if (active && !contains(planes, active->planeId))
            planes.push_back(active->planeId);
    }
    std::sort(planes.begin(), planes.end());

    for (int planeId : planes) {
        if (!isValidPlane(planeId) || planeId >= static_cast<int>(m_planeRenderers.size()))
            continue;
        PlaneSettings& plane = m_registry.planes()[planeId];
        // The fader's opacity is written before the output check, so planes on other outputs get
        // it too.
        if (plane.useFaderForOpacity)
            plane.opacity = settings.analog0;
        if (plane.hdmiId != screen.hdmiId)
            continue;
        const PlaneMixer2& mixer = m_planeMixers2[planeId];
        PlaneRenderer::InternalShaderParams params;
        const PlaneMixer2::Bus& bus0 = mixer.getBus(0);
        const PlaneMixer2::Bus& bus1 = mixer.getBus(1);
        const MediaPlayer* player0 = mediaPlayer(bus0.playerId);
        const MediaPlayer* player1 = mediaPlayer(bus1.playerId);
        params.isTex0Valid = player0 && bus0.hasPicture;
        params.isTex1Valid = player1 && bus1.hasPicture;
        params.texture0 = params.isTex0Valid ? player0->texture() : 0;
        params.texture1 = params.isTex1Valid ? player1->texture() : 0;
        // The mix stays 0; fade0 and fade1 carry the crossfade.
        params.mixValue = 0.0f;
        params.fade0 = bus0.fade;
        params.fade1 = bus1.fade;
        params.iTime = settings.currentTime;
        params.analog0 = settings.analog0;
        params.analog1 = settings.analog1;
        params.analog2 = settings.analog2;
        params.analog3 = settings.analog3;
        PlaneRenderer& renderer = *m_planeRenderers[planeId];
        // A build is asked of the guard only when the draw would build and no build was granted
        // already this pass.
        if (renderer.needsBuild(plane) && !renderer.mayBuild())
            renderer.setMayBuild(m_guard.takeBuild());
        renderer.update(plane, screen, params);
    }
}

void PlaybackOperator::dropSlowEffect(int planeId)
{
    PlaneRenderer& renderer = *m_planeRenderers[planeId];
    std::printf("Custom FX too slow: %s\n", renderer.effectFile().c_str());
    report(PlaybackEvent::FileNotSupported, "FX too slow");
    // Nothing loads it again but the performer's choice; the settings keep it and its values.
    m_awaitedEffects[planeId].reset();
    // Without the plane's own program, the plane is not drawn rather than drawn with the effect.
    if (!renderer.loadShader(std::string()))
        renderer.releaseProgram();
}

void PlaybackOperator::updateDeviceController()
{
    const Settings& settings = m_registry.settings();
    const InputMappings& mappings = m_registry.inputMappings();
    TarselDeviceState state;
    // Values are cast to 8 bits, so anything above 255 wraps.
    state.rotarySensitivity = static_cast<uint8_t>(settings.rotarySensitivity);
    state.bank = static_cast<uint8_t>(mappings.focusedBank);
    state.forward = 0;
    state.backward = 0;
    state.fn = 0;
    for (int i = 0; i < EDIT_BUTTON_COUNT; ++i)
        state.editButtons[i] = i == m_selectedEditButton ? 1 : 0;
    for (int i = 0; i < MEDIA_BUTTON_COUNT; ++i) {
        // With N buttons per bank, bank b shows slots b·N to b·N+N−1.
        const int slotId = mappings.focusedBank * MEDIA_BUTTON_COUNT + i;
        uint8_t entry = 0;
        // Bit 1 marks a staged slot, bit 2 an active one (set only when staged), bit 4 the focused
        // button; a staged, playing, focused slot sends 7.
        if (mappings.getInputConfig(slotId, false)) {
            entry |= 1;
            if (mappings.getInputConfig(slotId, true))
                entry |= 2;
        }
        if (i == mappings.focusedMediaButton)
            entry |= 4;
        state.mediaButtonsStates[i] = entry;
    }
    m_deviceController.send(state);
}
