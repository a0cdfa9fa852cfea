#include "Registry.h"

#include "JsonNumbers.h"
#include "platform/WholeFile.h"

// The settings file is outside input: parsed with a heap stack, however deeply it nests, it
// cannot exhaust the thread's stack.
#define RAPIDJSON_PARSE_DEFAULT_FLAGS kParseFullPrecisionFlag | kParseNanAndInfFlag | kParseIterativeFlag

// The JSON archive must come first: it makes RapidJSON's assertions throw.
#include <cereal/archives/json.hpp>
#include <cereal/archives/binary.hpp>
#include <cereal/types/base_class.hpp>
#include <cereal/types/map.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/polymorphic.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/variant.hpp>
#include <cereal/types/vector.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

// The settings file layout is cereal's: field names and order below are the file format.

namespace glm {

template <class Archive>
void serialize(Archive& ar, vec2& v)
{
    ar(v.x, v.y);
}

template <class Archive>
void serialize(Archive& ar, ivec2& v)
{
    ar(v.x, v.y);
}

} // namespace glm

template <class Archive, class Parameter>
void serializeParameter(Archive& ar, Parameter& p)
{
    ar(cereal::make_nvp("name", p.name), cereal::make_nvp("value", p.value),
       cereal::make_nvp("defaultValue", p.defaultValue), cereal::make_nvp("min", p.min),
       cereal::make_nvp("max", p.max), cereal::make_nvp("step", p.step));
}

template <class Archive>
void serialize(Archive& ar, IntParameter& p)
{
    serializeParameter(ar, p);
}

template <class Archive>
void serialize(Archive& ar, FloatParameter& p)
{
    serializeParameter(ar, p);
}

template <class Archive>
void serialize(Archive& ar, IVec2Parameter& p)
{
    serializeParameter(ar, p);
}

template <class Archive>
void serialize(Archive& ar, Vec2Parameter& p)
{
    serializeParameter(ar, p);
}

template <class Archive>
void save(Archive& ar, const ShaderConfig& config)
{
    ar(cereal::make_nvp("params", config.params));
}

// Groups and order come from the shader when it is loaded again.
template <class Archive>
void load(Archive& ar, ShaderConfig& config)
{
    ar(cereal::make_nvp("params", config.params));
}

template <class Archive>
void serialize(Archive& ar, InputConfig& config)
{
    ar(cereal::make_nvp("planeId", config.planeId), cereal::make_nvp("orientation", config.orientation));
}

template <class Archive>
void serialize(Archive& ar, VideoInputConfig& config)
{
    ar(cereal::base_class<InputConfig>(&config), cereal::make_nvp("fileName", config.fileName),
       cereal::make_nvp("backwards", config.backwards), cereal::make_nvp("inPoint", config.inPoint),
       cereal::make_nvp("outPoint", config.outPoint),
       cereal::make_nvp("mediaButtonBehaviour", config.mediaButtonBehaviour),
       cereal::make_nvp("loopMode", config.loopMode));
}

template <class Archive>
void serialize(Archive& ar, HdmiInputConfig& config)
{
    ar(cereal::base_class<InputConfig>(&config), cereal::make_nvp("hdmiPort", config.hdmiPort));
}

template <class Archive>
void serialize(Archive& ar, ShaderInputConfig& config)
{
    ar(cereal::base_class<InputConfig>(&config), cereal::make_nvp("fileName", config.fileName),
       cereal::make_nvp("shaderConfig", config.shaderConfig));
}

CEREAL_REGISTER_TYPE_WITH_NAME(VideoInputConfig, "VideoInputConfig")
CEREAL_REGISTER_TYPE_WITH_NAME(HdmiInputConfig, "HdmiInputConfig")
CEREAL_REGISTER_TYPE_WITH_NAME(ShaderInputConfig, "ShaderInputConfig")

template <class Archive>
void serialize(Archive& ar, InputMappings& mappings)
{
    ar(cereal::make_nvp("media_slots", mappings.mediaSlots()));
}

template <class Archive>
void serialize(Archive& ar, Settings::KioskSettings& kiosk)
{
    ar(cereal::make_nvp("enabled", kiosk.enabled), cereal::make_nvp("resetTime", kiosk.resetTime));
}

template <class Archive>
void serialize(Archive& ar, ScreenOptions& output)
{
    ar(cereal::make_nvp("orientation", output.orientation));
}

template <class Archive>
void serialize(Archive& ar, Settings& s)
{
    ar(cereal::make_nvp("defaultLoopMode", s.defaultLoopMode), cereal::make_nvp("fadeTime", s.fadeTime),
       cereal::make_nvp("useFader", s.useFader), cereal::make_nvp("useRotaryAsFader", s.useRotaryAsFader),
       cereal::make_nvp("volume", s.volume), cereal::make_nvp("rotarySensitivity", s.rotarySensitivity),
       cereal::make_nvp("useUvcCaptureDevice", s.useUvcCaptureDevice),
       cereal::make_nvp("serialDevice", s.serialDevice), cereal::make_nvp("kiosk", s.kiosk),
       cereal::make_nvp("hdmiAutoPlaySlots", s.hdmiAutoPlaySlots), cereal::make_nvp("hdmiOutputs", s.hdmiOutputs),
       cereal::make_nvp("showUI", s.showUI), cereal::make_nvp("showFPS", s.showFPS),
       cereal::make_nvp("isProVersion", s.isProVersion));
}

template <class Archive>
void serialize(Archive& ar, PlaneSettings& plane)
{
    ar(cereal::make_nvp("hdmiId", plane.hdmiId), cereal::make_nvp("blendMode", plane.blendMode),
       cereal::make_nvp("opacity", plane.opacity), cereal::make_nvp("shaderConfig", plane.shaderConfig),
       cereal::make_nvp("extShaderFilename", plane.extShaderFilename), cereal::make_nvp("coords", plane.coords),
       cereal::make_nvp("scale", plane.scale), cereal::make_nvp("translation", plane.translation));
}

namespace {

const char* const REGISTRY_FILE = "tarsel-registry.json";
const char* const TEMPORARY_FILE = "tarsel-registry.json.tmp";
const char* const BACKUP_FILE = "tarsel-registry.json.bak";

bool inRange(int value, int lo, int hi)
{
    return value >= lo && value <= hi;
}

// Every user of these values indexes with them or counts on the fixed sizes. Returns whether
// anything had to be mended.
bool normalize(InputMappings& mappings, Settings& settings, std::vector<PlaneSettings>& planes)
{
    bool mended = false;
    auto& slots = mappings.mediaSlots();
    for (auto entry = slots.begin(); entry != slots.end();) {
        if (!inRange(entry->first, 0, MEDIA_SLOT_COUNT - 1) || !entry->second) {
            entry = slots.erase(entry);
            mended = true;
            continue;
        }
        InputConfig& config = *entry->second;
        if (!inRange(config.planeId, 0, PLANE_COUNT - 1)) {
            config.planeId = 0;
            mended = true;
        }
        if (auto* hdmi = dynamic_cast<HdmiInputConfig*>(&config); hdmi && !inRange(hdmi->hdmiPort, 0, 1)) {
            hdmi->hdmiPort = 0;
            mended = true;
        }
        ++entry;
    }

    if (settings.hdmiOutputs.size() != HDMI_OUTPUT_COUNT) {
        settings.hdmiOutputs.resize(HDMI_OUTPUT_COUNT);
        mended = true;
    }
    if (planes.size() != PLANE_COUNT) {
        planes.resize(PLANE_COUNT);
        mended = true;
    }
    const auto corners = PlaneSettings::defaultCoords();
    for (auto& plane : planes) {
        if (!inRange(plane.hdmiId, 0, HDMI_OUTPUT_COUNT - 1)) {
            plane.hdmiId = 0;
            mended = true;
        }
        if (plane.coords.size() != corners.size()) {
            const size_t kept = std::min(plane.coords.size(), corners.size());
            plane.coords.resize(kept);
            plane.coords.insert(plane.coords.end(), corners.begin() + static_cast<std::ptrdiff_t>(kept), corners.end());
            mended = true;
        }
    }
    return mended;
}

// Some editors save a byte-order mark, which the JSON reader takes for garbage.
std::string withoutByteOrderMark(std::string text)
{
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (text.compare(0, BOM.size(), BOM) == 0)
        text.erase(0, BOM.size());
    return text;
}

// A missing or unreadable file, or one that is not a regular file, reads as empty text, which the
// archive refuses like a broken one.
std::string readSettingsText()
{
    return withoutByteOrderMark(platform::readWholeFile(REGISTRY_FILE).content.value_or(std::string()));
}

// The reader is not fit for every spelling of a number a hand-edited file may hold: each is spelt
// so that it reads exactly, and one that no double holds fails the load at its key.
std::string withReadableNumbers(const std::string& text)
{
    jsonnumbers::ReadableJson readable = jsonnumbers::readableNumbers(text);
    if (readable.firstRefused) {
        const auto line =
            std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(*readable.firstRefused), '\n') + 1;
        std::fprintf(stderr, "Unreadable number on line %td\n", line);
    }
    return std::move(readable.text);
}

// Written whole or not at all, and flushed: the board may lose power at any moment.
bool writeWholeFile(const char* path, std::string_view content)
{
    const platform::WholeFileWrite write = platform::writeWholeFile(path, TEMPORARY_FILE, content, platform::Flush::Synced);
    if (!write.written)
        std::fprintf(stderr, "Could not save registry: %s\n", write.failure.c_str());
    return write.written;
}

} // namespace

Registry::Registry() : Registry(Options{})
{
}

Registry::Registry(const Options& options)
    : m_mediaPool(options.startMediaWatcher ? MediaPool::Watcher::Started : MediaPool::Watcher::NotStarted),
      m_animationTest(m_parameterStore),
      m_planes(PLANE_COUNT)
{
    if (options.readAccessPoint)
        onStartUp();
    load();
}

void Registry::onStartUp()
{
    try {
        m_settings.apCredentials = NetworkTools::getAPCredentials();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

bool Registry::load()
{
    bool complete = true;
    try {
        std::istringstream file(withReadableNumbers(readSettingsText()));
        cereal::JSONInputArchive archive(file);
        archive(m_inputMappings, m_settings, m_planes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Deserialization failed: %s\n", e.what());
        complete = false;
        std::error_code ignored;
        m_backupPending = std::filesystem::exists(REGISTRY_FILE, ignored);
    }
    const bool mended = normalize(m_inputMappings, m_settings, m_planes);
    // Left at 0 otherwise, so that the first autosave check writes a clean, complete file.
    if (complete && !mended)
        m_lastHash = hash();
    return complete;
}

bool Registry::save()
{
    std::ostringstream json;
    try {
        cereal::JSONOutputArchive archive(json);
        archive(m_inputMappings, m_settings, m_planes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Serialization failed: %s\n", e.what());
        return false;
    }

    if (m_backupPending) {
        // A file removed since the load, or something that is no file, leaves nothing to keep; one
        // that cannot be read is kept as it stands until it can.
        const platform::WholeFileRead broken = platform::readWholeFile(REGISTRY_FILE);
        if (!broken.failure.empty()) {
            std::fprintf(stderr, "Could not save registry: %s, and the file is kept for its backup\n",
                         broken.failure.c_str());
            return false;
        }
        if (broken.content && !writeWholeFile(BACKUP_FILE, *broken.content))
            return false;
        m_backupPending = false;
    }

    if (!writeWholeFile(REGISTRY_FILE, json.str()))
        return false;
    std::printf("Successfully saved registry!\n");
    return true;
}

size_t Registry::hash()
{
    std::ostringstream bytes;
    {
        cereal::BinaryOutputArchive archive(bytes);
        archive(m_inputMappings, m_settings, m_planes);
    }
    return std::hash<std::string>{}(bytes.str());
}

void Registry::update(float dt)
{
    m_timeSinceLastHash += dt;
    if (m_timeSinceLastHash < m_autosaveInterval)
        return;
    m_timeSinceLastHash -= m_autosaveInterval;
    saveIfChanged();
}

void Registry::saveIfChanged()
{
    const size_t current = hash();
    if (current == m_lastHash)
        return;
    if (m_settings.kiosk.enabled) {
        m_lastHash = current;
        std::printf("Kiosk mode enabled, skipped saving the registry.\n");
        return;
    }
    // Remembered only once written, so that a failed save is tried again at the next check.
    if (save())
        m_lastHash = current;
}
