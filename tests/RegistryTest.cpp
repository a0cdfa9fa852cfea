/*
 * Drives Registry through start-up loads, autosave checks and explicit saves, each test in its own
 * working directory, and reads back the JSON file it keeps. Loads are judged by the report they
 * write to stderr and by how much of a broken file they keep; saves by when they happen, what they
 * write, and how a broken file ends up at the .bak name. Several tests put FIFOs, directories or
 * links at the file, temporary or backup names and require that nothing blocks or loses data.
 * Autosave runs through update(dt), which checks for changes once 5 s have built up.
 */
#include "Registry.h"

#include "support/CapturedOutput.h"
#include "support/FakeNmcli.h"
#include "support/FifoRelease.h"
#include "support/NameSquatters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// The registry is built without reading access-point credentials or starting the media watcher, so
// no network tool runs.
const Registry::Options NO_ACCESS_POINT{.readAccessPoint = false, .startMediaWatcher = false};
const char* const FILE_NAME = "tarsel-registry.json";
// Each line the load writes to stderr when deserializing stops begins with this.
const std::string FAILED = "Deserialization failed: ";
const std::string SAVED = "Successfully saved registry!\n";
const std::filesystem::path TEMPORARY_NAME = "tarsel-registry.json.tmp";
const std::filesystem::path BACKUP_NAME = "tarsel-registry.json.bak";

std::string defaultsFile()
{
    // The fixture is what a first start writes, byte for byte, as
    // FirstStartWritesTheDefaultsFileAtTheFirstCheck compares.
    return readFile(std::filesystem::path(TARSEL_SOURCE_DIR) / "tests/fixtures/registry/defaults.json");
}

// The load's own report, without what the media library says about its images.
std::string loadReport(const std::string& err)
{
    // rfind(FAILED, 0) can only match at position 0, so it acts as a starts-with test; every other
    // line is dropped.
    std::string report;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(FAILED, 0) == 0)
            report += line + "\n";
    return report;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one past each hit, so overlapping occurrences count too; no hit gives 0.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Each test runs in its own working directory.
class RegistryTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so m_root exists when m_cwd's initializer uses it,
    // and m_cwd is destroyed before m_root.
    RegistryTest() : m_cwd(m_root.makeRuntimeTree()) {}

    std::unique_ptr<Registry> build(Output* output = nullptr)
    {
        std::unique_ptr<Registry> registry;
        // The file is loaded during construction, so stdout and stderr are captured here and
        // handed out only when asked for.
        Output printed = captured([&] { registry = std::make_unique<Registry>(NO_ACCESS_POINT); });
        if (output)
            *output = printed;
        return registry;
    }

    static Json defaultsJson() { return Json::parse(defaultsFile()); }
    static void writeJson(const Json& json) { writeFile(FILE_NAME, json.dump(4)); }

    TempDir m_root;
    ScopedWorkingDirectory m_cwd;
};

// One media_slots entry: the kind's id, a name only when given, and a ptr_wrapper with the video
// fields. Later tests overwrite inPoint with raw number text.
Json videoSlot(int key, unsigned polymorphicId, const char* name = nullptr)
{
    Json value;
    value["polymorphic_id"] = polymorphicId;
    if (name)
        value["polymorphic_name"] = name;
    value["ptr_wrapper"] = {{"valid", 1},
                            {"data",
                             {{"value0", {{"planeId", 1}, {"orientation", 2}}},
                              {"fileName", "../videos/a.mp4"},
                              {"backwards", false},
                              {"inPoint", 1.5},
                              {"outPoint", 9.0},
                              {"mediaButtonBehaviour", 0},
                              {"loopMode", 2}}}};
    return {{"key", key}, {"value", value}};
}

// Like videoSlot, with the plane and port chosen per call so range checks can be fed out-of-range
// values.
Json hdmiSlot(int key, unsigned polymorphicId, const char* name, int planeId, int port)
{
    Json value;
    value["polymorphic_id"] = polymorphicId;
    if (name)
        value["polymorphic_name"] = name;
    value["ptr_wrapper"] = {
        {"valid", 1}, {"data", {{"value0", {{"planeId", planeId}, {"orientation", 0}}}, {"hdmiPort", port}}}};
    return {{"key", key}, {"value", value}};
}

bool isRegularFile(const std::filesystem::path& path)
{
    // symlink_status looks at the link itself, so a symlink to a regular file does not count.
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path));
}

// What went wrong with a save that may meet a FIFO at fifo: it waited there until let go, or it failed.
std::string saveProblem(Registry& registry, const std::filesystem::path& fifo)
{
    bool saved = false;
    Output output;
    // A call that does not return on its own is reported as waiting; otherwise an empty result
    // means save() returned true.
    if (!returnsWithoutReader([&] { output = captured([&] { saved = registry.save(); }); }, {fifo}))
        return "the save waited on a FIFO";
    return saved ? "" : "the save failed: " + output.err;
}

} // namespace

TEST_F(RegistryTest, BuildsFourPlanesAndTheFourTestParameters)
{
    Output output;
    // The parameters get ids 0 to 3 in the order of the handles, and the store announces the last,
    // id 3, on stdout.
    auto registry = build(&output);

    EXPECT_EQ(registry->planes().size(), 4u);
    EXPECT_NE(output.out.find("ParameterStore add id: 3\n"), std::string::npos);
    const AnimationTest& test = registry->animationTest();
    EXPECT_EQ(test.intHandle.id(), 0u);
    EXPECT_EQ(test.floatHandle.id(), 1u);
    EXPECT_EQ(test.ivec2Handle.id(), 2u);
    EXPECT_EQ(test.vec2Handle.id(), 3u);
    EXPECT_EQ(test.floatHandle.get().value, 0.1f);
    EXPECT_EQ(test.vec2Handle.get().value, glm::vec2(0.1f, 0.2f));
    EXPECT_EQ(test.ivec2Handle.get().value, glm::ivec2(0, 1));
    // has() runs inside captured so any output it prints stays out of the test log.
    captured([&] {
        EXPECT_TRUE(registry->parameterStore().has(3));
        EXPECT_FALSE(registry->parameterStore().has(4));
    });
}

TEST_F(RegistryTest, FirstStartWritesTheDefaultsFileAtTheFirstCheck)
{
    Output output;
    auto registry = build(&output);
    // With no file the load fails as for empty content, and nothing is written yet.
    EXPECT_EQ(loadReport(output.err), FAILED + "rapidjson internal assertion failure: IsObject()\n");
    EXPECT_FALSE(std::filesystem::exists(FILE_NAME));

    // 4.9 s is below the 5 s interval; the next 0.2 s brings the total to 5.1 s, so that update
    // checks and saves.
    output = captured([&] { registry->update(4.9f); });
    EXPECT_FALSE(std::filesystem::exists(FILE_NAME));
    output = captured([&] { registry->update(0.2f); });
    EXPECT_EQ(output.out, SAVED);
    EXPECT_EQ(readFile(FILE_NAME), defaultsFile());
    // Neither a temporary file nor a backup remains, as there was no earlier file to keep.
    EXPECT_FALSE(std::filesystem::exists("tarsel-registry.json.tmp"));
    EXPECT_FALSE(std::filesystem::exists("tarsel-registry.json.bak"));
}

TEST_F(RegistryTest, RestartWithAnUnchangedFileDoesNotSave)
{
    writeFile(FILE_NAME, defaultsFile());
    Output output;
    auto registry = build(&output);
    EXPECT_EQ(loadReport(output.err), "");
    const auto before = std::filesystem::last_write_time(FILE_NAME);
    // Four checks of 5 s each find the state equal to the file, so none writes and the
    // modification time stays.
    output = captured([&] {
        for (int n = 0; n < 4; ++n)
            registry->update(5.0f);
    });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(std::filesystem::last_write_time(FILE_NAME), before);
}

TEST_F(RegistryTest, KindsAreNumberedInOrderOfFirstOccurrence)
{
    auto registry = build();
    InputMappings& mappings = registry->inputMappings();
    // Video at 3, shader at 7, video again at 9. Each new kind gets the next id plus its name; the
    // repeat at 9 carries id 1 and no name.
    mappings.stageInputConfig(3, std::make_unique<VideoInputConfig>());
    mappings.stageInputConfig(7, std::make_unique<ShaderInputConfig>());
    mappings.stageInputConfig(9, std::make_unique<VideoInputConfig>());
    captured([&] { ASSERT_TRUE(registry->save()); });

    const Json slots = Json::parse(readFile(FILE_NAME))["value0"]["media_slots"];
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0]["key"], 3);
    EXPECT_EQ(slots[0]["value"]["polymorphic_id"], 2147483649u);
    EXPECT_EQ(slots[0]["value"]["polymorphic_name"], "VideoInputConfig");
    EXPECT_EQ(slots[1]["value"]["polymorphic_id"], 2147483650u);
    EXPECT_EQ(slots[1]["value"]["polymorphic_name"], "ShaderInputConfig");
    EXPECT_EQ(slots[2]["value"]["polymorphic_id"], 1u);
    EXPECT_FALSE(slots[2]["value"].contains("polymorphic_name"));
    EXPECT_EQ(slots[2]["value"]["ptr_wrapper"]["valid"], 1);
}

TEST_F(RegistryTest, EverySlotKindAndParameterKindSurvivesARoundTrip)
{
    {
        auto registry = build();
        auto video = std::make_unique<VideoInputConfig>();
        video->planeId = 2;
        video->orientation = 3;
        // Quotes in the name exercise escaping in the writer and reader.
        video->fileName = "../videos/live/a \"b\".mp4";
        video->backwards = true;
        video->inPoint = 1.25;
        video->outPoint = 7.1;
        video->mediaButtonBehaviour = VideoInputConfig::MBB_START_PAUSE;
        video->loopMode = VideoInputConfig::LM_ANY;
        // duration is set only to show that it is not persisted.
        video->duration = 30.0;
        auto hdmi = std::make_unique<HdmiInputConfig>();
        hdmi->hdmiPort = 1;
        hdmi->planeId = 1;
        auto shader = std::make_unique<ShaderInputConfig>();
        shader->fileName = "../shaders/generative/b.frag";
        shader->shaderConfig.params["a"] = IntParameter("A", -3, -10, 10, 2);
        shader->shaderConfig.params["b"] = FloatParameter("B", 0.3f, 0.0f, 2.0f, 0.05f);
        shader->shaderConfig.params["c"] = IVec2Parameter("C", {1, 2}, {-5, -6}, {7, 8}, {1, 2});
        shader->shaderConfig.params["d"] = Vec2Parameter("D", {0.1f, 0.9f}, {0, 0}, {1, 1}, {0.01f, 0.02f});
        // paramOrder is set only to show that it is not persisted.
        shader->shaderConfig.paramOrder = {"d", "a"};
        InputMappings& mappings = registry->inputMappings();
        mappings.stageInputConfig(0, std::move(video));
        mappings.stageInputConfig(64, std::move(hdmi));
        mappings.stageInputConfig(127, std::move(shader));

        Settings& s = registry->settings();
        s.defaultLoopMode = VideoInputConfig::LM_NONE;
        s.fadeTime = 1.7f;
        s.useFader = true;
        s.useRotaryAsFader = true;
        s.volume = 8;
        s.rotarySensitivity = 2;
        s.useUvcCaptureDevice = false;
        s.serialDevice = "/dev/i2c-1";
        s.kiosk = {true, 300};
        // A repeated slot shows the list keeps duplicates and order.
        s.hdmiAutoPlaySlots = {5, 5, 17};
        s.hdmiOutputs[1].orientation = SR_Rotate_270;
        s.showUI = true;
        s.showFPS = true;
        s.isProVersion = false;

        PlaneSettings& plane = registry->planes()[3];
        plane.hdmiId = 1;
        plane.blendMode = PlaneSettings::BM_Multiply;
        plane.opacity = 0.5f;
        plane.extShaderFilename = "../shaders/effect/e.frag";
        plane.shaderConfig.params["strength"] = FloatParameter("Strength", 0.75f, 0, 1, 0.25f);
        plane.coords[2] = {0.5f, 0.25f};
        plane.scale = 3.5f;
        plane.translation = {-0.5f, 0.125f};
        // An ASSERT inside the lambda only leaves the lambda; its failure is still recorded
        // against the test.
        captured([&] { ASSERT_TRUE(registry->save()); });
    }
    // The first registry is gone here; its file is the baseline for the byte-for-byte resave at
    // the end.
    const std::string written = readFile(FILE_NAME);

    Output output;
    auto registry = build(&output);
    EXPECT_EQ(loadReport(output.err), "");
    InputMappings& mappings = registry->inputMappings();
    const VideoInputConfig* video = mappings.getVideoInputConfig(0, false);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->planeId, 2);
    EXPECT_EQ(video->orientation, 3);
    EXPECT_EQ(video->fileName, "../videos/live/a \"b\".mp4");
    EXPECT_TRUE(video->backwards);
    EXPECT_EQ(video->inPoint, 1.25);
    EXPECT_EQ(video->outPoint, 7.1);
    EXPECT_EQ(video->mediaButtonBehaviour, VideoInputConfig::MBB_START_PAUSE);
    EXPECT_EQ(video->loopMode, VideoInputConfig::LM_ANY);
    EXPECT_EQ(video->duration, -1.0) << "not persisted";
    const HdmiInputConfig* hdmi = mappings.getHdmiInputConfig(64, false);
    ASSERT_NE(hdmi, nullptr);
    EXPECT_EQ(hdmi->hdmiPort, 1);
    EXPECT_EQ(hdmi->planeId, 1);
    const ShaderInputConfig* shader = mappings.getShaderInputConfig(127, false);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->fileName, "../shaders/generative/b.frag");
    const auto& params = shader->shaderConfig.params;
    ASSERT_EQ(params.size(), 4u);
    const auto& a = std::get<IntParameter>(params.at("a"));
    EXPECT_EQ(a.name, "A");
    EXPECT_EQ(a.value, -3);
    EXPECT_EQ(a.min, -10);
    EXPECT_EQ(a.step, 2);
    EXPECT_EQ(std::get<FloatParameter>(params.at("b")).value, 0.3f);
    EXPECT_EQ(std::get<FloatParameter>(params.at("b")).step, 0.05f);
    const auto& c = std::get<IVec2Parameter>(params.at("c"));
    EXPECT_EQ(c.value, glm::ivec2(1, 2));
    EXPECT_EQ(c.min, glm::ivec2(-5, -6));
    EXPECT_EQ(c.max, glm::ivec2(7, 8));
    EXPECT_EQ(std::get<Vec2Parameter>(params.at("d")).value, glm::vec2(0.1f, 0.9f));
    EXPECT_TRUE(shader->shaderConfig.paramOrder.empty()) << "comes from the shader";

    const Settings& s = registry->settings();
    EXPECT_EQ(s.defaultLoopMode, VideoInputConfig::LM_NONE);
    EXPECT_EQ(s.fadeTime, 1.7f);
    EXPECT_TRUE(s.useFader);
    EXPECT_TRUE(s.useRotaryAsFader);
    EXPECT_EQ(s.volume, 8);
    EXPECT_EQ(s.rotarySensitivity, 2);
    EXPECT_FALSE(s.useUvcCaptureDevice);
    EXPECT_EQ(s.serialDevice, "/dev/i2c-1");
    EXPECT_TRUE(s.kiosk.enabled);
    EXPECT_EQ(s.kiosk.resetTime, 300);
    EXPECT_EQ(s.hdmiAutoPlaySlots, (std::vector<int>{5, 5, 17}));
    EXPECT_EQ(s.hdmiOutputs[1].orientation, SR_Rotate_270);
    EXPECT_TRUE(s.showUI);
    EXPECT_TRUE(s.showFPS);
    EXPECT_FALSE(s.isProVersion);

    const PlaneSettings& plane = registry->planes()[3];
    EXPECT_EQ(plane.hdmiId, 1);
    EXPECT_EQ(plane.blendMode, PlaneSettings::BM_Multiply);
    EXPECT_EQ(plane.opacity, 0.5f);
    EXPECT_EQ(plane.extShaderFilename, "../shaders/effect/e.frag");
    EXPECT_EQ(std::get<FloatParameter>(plane.shaderConfig.params.at("strength")).value, 0.75f);
    EXPECT_EQ(plane.coords[2], glm::vec2(0.5f, 0.25f));
    EXPECT_EQ(plane.scale, 3.5f);
    EXPECT_EQ(plane.translation, glm::vec2(-0.5f, 0.125f));

    captured([&] { ASSERT_TRUE(registry->save()); });
    // Saving what was loaded gives the same bytes, so the round trip neither loses nor reformats
    // anything.
    EXPECT_EQ(readFile(FILE_NAME), written);
}

TEST_F(RegistryTest, BrokenFilesReportTheReasonAndKeepWhatWasRead)
{
    // content makes the file text, reason is how the load's report must begin, and check looks at
    // the fields read before loading stopped.
    struct Case {
        const char* name;
        std::function<std::string()> content;
        std::string reason;
        std::function<void(Registry&)> check;
    };
    // Each call edits a fresh copy of the defaults, so the cases share no changes.
    auto edited = [](std::function<void(Json&)> edit) {
        return [edit] {
            Json json = defaultsJson();
            edit(json);
            return json.dump(4);
        };
    };
    auto untouched = [](Registry&) {};
    // The first three cases fail before any object is read, a million opening brackets included,
    // so the registry keeps its defaults.
    const std::vector<Case> cases = {
        {"empty", [] { return std::string(); }, "rapidjson internal assertion failure: IsObject()", untouched},
        {"garbage", [] { return std::string("tarsel { registry"); }, "rapidjson internal assertion failure: IsObject()",
         untouched},
        {"nested deeper than a stack holds", [] { return std::string(1'000'000, '['); },
         "rapidjson internal assertion failure: IsObject()", untouched},
        {"deep nesting in a field",
         [&] {
             // The quoted "@" is swapped for a million nested brackets inside serialDevice.
             // volume, read before it, must hold 7, and the deep nesting must not exhaust the
             // stack.
             std::string text = edited([](Json& j) {
                 j["value1"]["volume"] = 7;
                 j["value1"]["serialDevice"] = "@";
             })();
             text.replace(text.find("\"@\""), 3, std::string(1'000'000, '[') + std::string(1'000'000, ']'));
             return text;
         },
         "rapidjson internal assertion failure: IsString()",
         [](Registry& r) { EXPECT_EQ(r.settings().volume, 7); }},
        {"a missing key",
         edited([](Json& j) {
             // showFPS is erased. The slots and the value1 fields before it (volume, showUI) are
             // kept; isProVersion after it and every plane field keep their defaults, hence true
             // and opacity 1.
             j["value0"]["media_slots"] = Json::array({videoSlot(4, 2147483649u, "VideoInputConfig")});
             j["value1"]["volume"] = 7;
             j["value1"]["showUI"] = true;
             j["value1"]["isProVersion"] = false;
             j["value1"].erase("showFPS");
             j["value2"][0]["opacity"] = 0.5;
         }),
         "JSON Parsing failed - provided NVP (showFPS) not found",
         [](Registry& r) {
             EXPECT_NE(r.inputMappings().getVideoInputConfig(4, false), nullptr);
             EXPECT_EQ(r.settings().volume, 7);
             EXPECT_TRUE(r.settings().showUI);
             EXPECT_TRUE(r.settings().isProVersion);
             EXPECT_EQ(r.planes()[0].opacity, 1.0f);
         }},
        {"an int as a string", edited([](Json& j) { j["value1"]["volume"] = "loud"; }),
         "rapidjson internal assertion failure: data_.f.flags & kIntFlag", untouched},
        {"a bool as a number", edited([](Json& j) { j["value1"]["useFader"] = 1; }),
         "rapidjson internal assertion failure: IsBool()", untouched},
        {"a string as a number", edited([](Json& j) { j["value1"]["serialDevice"] = 5; }),
         "rapidjson internal assertion failure: IsString()", untouched},
        {"a float as a string", edited([](Json& j) { j["value1"]["fadeTime"] = "fast"; }),
         "rapidjson internal assertion failure: IsNumber()", untouched},
        {"an array as an object", edited([](Json& j) { j["value1"]["hdmiAutoPlaySlots"] = Json::object(); }),
         "rapidjson internal assertion failure: IsArray()", untouched},
        {"a bad variant index",
         edited([](Json& j) {
             // index 7 is rejected when the variant is read, so plane 1 is left with no
             // parameters.
             j["value2"][1]["shaderConfig"]["params"] = Json::array(
                 {{{"key", "x"}, {"value", {{"index", 7}, {"data", Json::object()}}}}});
         }),
         "Invalid 'index' selector when deserializing std::variant",
         [](Registry& r) { EXPECT_TRUE(r.planes()[1].shaderConfig.params.empty()); }},
        {"an unknown polymorphic id",
         edited([](Json& j) {
             // The first slot registers the video kind under its name; the second uses id 5, which
             // nothing registered, so slot 1 is read and slot 2 is not.
             j["value0"]["media_slots"] = Json::array({videoSlot(1, 2147483649u, "VideoInputConfig"), videoSlot(2, 5)});
         }),
         "Error while trying to deserialize a polymorphic pointer. Could not find type id 5",
         [](Registry& r) {
             EXPECT_NE(r.inputMappings().getVideoInputConfig(1, false), nullptr);
             EXPECT_EQ(r.inputMappings().getInputConfig(2, false), nullptr);
         }},
        {"an unknown polymorphic name",
         edited([](Json& j) {
             j["value0"]["media_slots"] = Json::array({videoSlot(1, 2147483649u, "FooInputConfig")});
         }),
         "Trying to load an unregistered polymorphic type (FooInputConfig)", untouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the backup first lets each case show that its own save wrote it.
        std::filesystem::remove("tarsel-registry.json.bak");
        const std::string content = c.content();
        writeFile(FILE_NAME, content);
        Output output;
        auto registry = build(&output);
        // The report must begin with FAILED plus the reason; whatever follows the reason may vary.
        EXPECT_EQ(loadReport(output.err).rfind(FAILED + c.reason, 0), 0u) << output.err;
        c.check(*registry);
        // However far the load got, the fixed counts of 4 planes and 2 HDMI outputs are restored.
        EXPECT_EQ(registry->planes().size(), 4u);
        EXPECT_EQ(registry->settings().hdmiOutputs.size(), 2u);

        // The first save keeps the broken file aside, so the performer's slots can be recovered.
        EXPECT_EQ(readFile(FILE_NAME), content);
        output = captured([&] { registry->update(5.0f); });
        EXPECT_EQ(output.out, SAVED);
        EXPECT_EQ(readFile("tarsel-registry.json.bak"), content);
        EXPECT_NE(readFile(FILE_NAME), content);
    }
}

TEST_F(RegistryTest, ValuesFromTheFileAreCheckedBeforeUse)
{
    Json json = defaultsJson();
    // noConfig has id 0 and no ptr_wrapper, invalid has valid 0; neither is kept.
    Json noConfig = {{"key", 6}, {"value", {{"polymorphic_id", 0}}}};
    Json invalid = {{"key", 8}, {"value", {{"polymorphic_id", 1}, {"ptr_wrapper", {{"valid", 0}}}}}};
    // Keys -1 and 128 are dropped, 127 is kept. The slot at -1 is dropped yet still registers
    // HdmiInputConfig, which lets the later slots use id 1 without a name. Slot 1's plane 9 and
    // port 5 and slot 2's -1 and -1 are reset to 0; slot 3's plane 3 and port 1 stay.
    json["value0"]["media_slots"] = Json::array({
        hdmiSlot(-1, 2147483649u, "HdmiInputConfig", 0, 0),
        hdmiSlot(1, 1, nullptr, 9, 5),
        hdmiSlot(2, 1, nullptr, -1, -1),
        hdmiSlot(3, 1, nullptr, 3, 1),
        noConfig,
        invalid,
        hdmiSlot(127, 1, nullptr, 0, 0),
        hdmiSlot(128, 1, nullptr, 0, 0),
    });
    // One output instead of two: the list is padded back to two, and orientation 2 reads as
    // SR_Rotate_180.
    json["value1"]["hdmiOutputs"] = Json::array({{{"orientation", 2}}});
    // hdmiId 2 and -1 name neither of the two outputs and become 0; 1 is kept.
    json["value2"][0]["hdmiId"] = 2;
    json["value2"][1]["hdmiId"] = -1;
    json["value2"][2]["hdmiId"] = 1;
    // A single corner is padded with default corners 1 to 3, five corners are replaced by the four
    // defaults, and the erased plane 3 is rebuilt with defaults.
    json["value2"][0]["coords"] = Json::array({{{"value0", 0.5}, {"value1", 0.5}}});
    json["value2"][1]["coords"].push_back({{"value0", 3.0}, {"value1", 3.0}});
    json["value2"].erase(3);
    writeJson(json);

    Output output;
    auto registry = build(&output);
    EXPECT_EQ(loadReport(output.err), "");
    std::vector<int> keys;
    for (const auto& [key, config] : registry->inputMappings().mediaSlots())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<int>{1, 2, 3, 127}));
    struct Expected {
        int slot, planeId, port;
    };
    for (const auto& e : std::vector<Expected>{{1, 0, 0}, {2, 0, 0}, {3, 3, 1}}) {
        const HdmiInputConfig* hdmi = registry->inputMappings().getHdmiInputConfig(e.slot, false);
        ASSERT_NE(hdmi, nullptr) << e.slot;
        EXPECT_EQ(hdmi->planeId, e.planeId) << e.slot;
        EXPECT_EQ(hdmi->hdmiPort, e.port) << e.slot;
    }

    const Settings& settings = registry->settings();
    ASSERT_EQ(settings.hdmiOutputs.size(), 2u);
    EXPECT_EQ(settings.hdmiOutputs[0].orientation, SR_Rotate_180);
    const auto& planes = registry->planes();
    ASSERT_EQ(planes.size(), 4u);
    EXPECT_EQ(planes[0].hdmiId, 0);
    EXPECT_EQ(planes[1].hdmiId, 0);
    EXPECT_EQ(planes[2].hdmiId, 1);
    const std::vector<glm::vec2> corners = PlaneSettings::defaultCoords();
    EXPECT_EQ(planes[0].coords, (std::vector<glm::vec2>{{0.5f, 0.5f}, corners[1], corners[2], corners[3]}));
    EXPECT_EQ(planes[1].coords, corners);
    EXPECT_EQ(planes[3].coords, corners);

    // The mended state is written back at the first check.
    output = captured([&] { registry->update(5.0f); });
    EXPECT_EQ(output.out, SAVED);
    // The file itself parsed, so the save that writes the mended state keeps no backup.
    EXPECT_FALSE(std::filesystem::exists("tarsel-registry.json.bak"));
    const Json saved = Json::parse(readFile(FILE_NAME));
    EXPECT_EQ(saved["value0"]["media_slots"].size(), 4u);
    EXPECT_EQ(saved["value2"].size(), 4u);
}

TEST_F(RegistryTest, FixedCountsAreRestoredAlsoWhenLoadingFailedPartWay)
{
    Json json = defaultsJson();
    // Emptied and shortened lists, and scale missing from plane 1, which stops the load inside
    // value2; the fixed counts must be restored anyway.
    json["value1"]["hdmiOutputs"] = Json::array();
    json["value2"] = Json::array({json["value2"][0], json["value2"][1]});
    json["value2"][0]["coords"] = Json::array();
    json["value2"][1].erase("scale");
    writeJson(json);

    Output output;
    auto registry = build(&output);
    EXPECT_EQ(loadReport(output.err), FAILED + "JSON Parsing failed - provided NVP (scale) not found\n");
    EXPECT_EQ(registry->settings().hdmiOutputs.size(), 2u);
    ASSERT_EQ(registry->planes().size(), 4u);
    // Plane 0's empty coords and the planes never read all end up with the default corners.
    for (const auto& plane : registry->planes())
        EXPECT_EQ(plane.coords, PlaneSettings::defaultCoords());
}

TEST_F(RegistryTest, AFailedSaveKeepsTheOldFileAndIsRetried)
{
    writeFile(FILE_NAME, defaultsFile());
    auto registry = build();
    registry->settings().volume = 9;
    // A directory in the temporary file's place makes the write fail (root ignores modes).
    std::filesystem::create_directory("tarsel-registry.json.tmp");

    Output output = captured([&] { EXPECT_FALSE(registry->save()); });
    // A failed save prints nothing on stdout and leaves the old file as it was.
    EXPECT_EQ(output.out, "");
    EXPECT_NE(output.err.find("Could not save registry"), std::string::npos);
    EXPECT_EQ(readFile(FILE_NAME), defaultsFile());

    // The change is still unsaved, so the check tries again and fails again without a message.
    output = captured([&] { registry->update(5.0f); });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(readFile(FILE_NAME), defaultsFile());

    std::filesystem::remove("tarsel-registry.json.tmp");
    output = captured([&] { registry->update(5.0f); });
    EXPECT_EQ(output.out, SAVED);
    EXPECT_EQ(Json::parse(readFile(FILE_NAME))["value1"]["volume"], 9);
    // After the successful save the state equals the file, so the next check writes nothing.
    output = captured([&] { registry->update(5.0f); });
    EXPECT_EQ(output.out, "");
}

TEST_F(RegistryTest, ABrokenFileIsNeverReplacedWithoutItsBackup)
{
    writeFile(FILE_NAME, "{ broken");
    auto registry = build();
    // A non-empty directory at the backup name cannot be replaced, so the broken file cannot be
    // kept aside and must not be overwritten.
    std::filesystem::create_directories("tarsel-registry.json.bak/occupied");

    Output output = captured([&] { EXPECT_FALSE(registry->save()); });
    EXPECT_EQ(output.out, "");
    EXPECT_NE(output.err.find("Could not save registry"), std::string::npos);
    EXPECT_EQ(readFile(FILE_NAME), "{ broken");
}

// A failing medium under a broken file: what it holds is unknown, so it is neither backed up nor
// replaced while it cannot be read, and is backed up once it can. Reading the first bytes of a
// process's own memory file fails as such a medium does.
TEST_F(RegistryTest, ABrokenFileThatCannotBeReadForItsBackupIsKeptUntilItCan)
{
    std::filesystem::create_symlink("/proc/self/mem", FILE_NAME);
    auto registry = build();
    registry->settings().volume = 9;

    Output output = captured([&] { EXPECT_FALSE(registry->save()); });
    EXPECT_EQ(output.out, "");
    EXPECT_NE(output.err.find("Could not save registry: cannot read tarsel-registry.json: Input/output error, and the "
                              "file is kept for its backup\n"),
              std::string::npos)
        << output.err;
    EXPECT_TRUE(std::filesystem::is_symlink(FILE_NAME)) << "not replaced";
    // No backup was made either; symlink_status sees even a dangling link.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(BACKUP_NAME)));

    std::filesystem::remove(FILE_NAME);
    // Once the file can be read, the save keeps it as the backup and writes the new state.
    writeFile(FILE_NAME, "{ broken");
    output = captured([&] { EXPECT_TRUE(registry->save()); });
    EXPECT_EQ(output.out, SAVED);
    EXPECT_EQ(readFile(BACKUP_NAME), "{ broken");
    EXPECT_EQ(Json::parse(readFile(FILE_NAME))["value1"]["volume"], 9);
}

TEST_F(RegistryTest, WhateverStandsAtTheTemporaryNameIsNeitherOpenedNorFollowed)
{
    for (const NameSquatter& squatter : nameSquatters()) {
        SCOPED_TRACE(squatter.name);
        writeFile(FILE_NAME, defaultsFile());
        auto registry = build();
        registry->settings().volume = 9;
        // For each kind of entry from nameSquatters put at the temporary name, the save must
        // succeed, leave nothing at that name and leave what the entry reaches as it was.
        squatter.make(TEMPORARY_NAME, FILE_NAME);

        EXPECT_EQ(saveProblem(*registry, TEMPORARY_NAME), "");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(TEMPORARY_NAME)));
        expectSquattedTargetsUntouched(TEMPORARY_NAME);
        ASSERT_TRUE(isRegularFile(FILE_NAME));

        std::unique_ptr<Registry> restarted;
        Output next;
        // The next start must read the saved file without waiting on a writer and see volume 9.
        EXPECT_TRUE(returnsWithoutWriter([&] { restarted = build(&next); }, {FILE_NAME}));
        EXPECT_EQ(loadReport(next.err), "");
        EXPECT_EQ(restarted->settings().volume, 9) << "the next start reads what was saved";
    }
}

TEST_F(RegistryTest, ABrokenFileIsKeptAsTheBackupWhateverStoodAtItsName)
{
    for (const NameSquatter& squatter : nameSquatters()) {
        SCOPED_TRACE(squatter.name);
        // Each round starts without a backup, so the squatter is all that stands at that name.
        std::filesystem::remove(BACKUP_NAME);
        writeFile(FILE_NAME, "{ broken");
        auto registry = build();
        registry->settings().volume = 9;
        squatter.make(BACKUP_NAME, FILE_NAME);

        EXPECT_EQ(saveProblem(*registry, BACKUP_NAME), "");
        expectSquattedTargetsUntouched(BACKUP_NAME);
        ASSERT_TRUE(isRegularFile(BACKUP_NAME));
        EXPECT_EQ(readFile(BACKUP_NAME), "{ broken");
        ASSERT_TRUE(isRegularFile(FILE_NAME));
        EXPECT_EQ(Json::parse(readFile(FILE_NAME))["value1"]["volume"], 9);
    }
}

TEST_F(RegistryTest, WhatStandsAtTheSettingsNameNeverHoldsTheStartAndIsReplacedByTheFirstSave)
{
    for (const NameSquatter& squatter : nameSquatters()) {
        SCOPED_TRACE(squatter.name);
        std::filesystem::remove(FILE_NAME);
        std::filesystem::remove(BACKUP_NAME);
        // The squatter stands at the settings file itself; the load treats it like an empty file
        // and must not block.
        squatter.make(FILE_NAME, FILE_NAME);

        std::unique_ptr<Registry> registry;
        Output output;
        EXPECT_TRUE(returnsWithoutWriter([&] { registry = build(&output); }, {FILE_NAME}))
            << "the start waited on a FIFO";
        EXPECT_EQ(loadReport(output.err), FAILED + "rapidjson internal assertion failure: IsObject()\n");
        registry->settings().volume = 9;
        EXPECT_EQ(saveProblem(*registry, FILE_NAME), "");
        expectSquattedTargetsUntouched(FILE_NAME);
        ASSERT_TRUE(isRegularFile(FILE_NAME));
        EXPECT_EQ(Json::parse(readFile(FILE_NAME))["value1"]["volume"], 9);
        const auto backup = std::filesystem::symlink_status(BACKUP_NAME);
        // A backup may or may not be kept here, but if there is one it must be a regular file.
        EXPECT_TRUE(!std::filesystem::exists(backup) || std::filesystem::is_regular_file(backup));
    }
}

TEST_F(RegistryTest, AutosaveChecksOncePerIntervalAndCarriesTheRemainder)
{
    writeFile(FILE_NAME, defaultsFile());
    auto registry = build();
    Settings& settings = registry->settings();
    // Counts the save messages in one update's stdout.
    auto savesAfter = [&](float dt) { return count(captured([&] { registry->update(dt); }).out, SAVED); };

    settings.fadeTime = 0.5f;
    // 12 s spans two intervals, but an update checks once: it saves and carries 7 s. The next
    // update, with 0 s, checks on the 7 s, saves and carries 2 s. 2 s and then 4.9 s fall short of
    // 5; the 0.1 s that reaches 5.0 brings the third save. fadeTime changes before each so every
    // check finds a change.
    EXPECT_EQ(savesAfter(12.0f), 1u);
    settings.fadeTime = 0.6f;
    EXPECT_EQ(savesAfter(0.0f), 1u) << "7 s carried over";
    settings.fadeTime = 0.7f;
    EXPECT_EQ(savesAfter(0.0f), 0u) << "2 s carried over";
    EXPECT_EQ(savesAfter(2.9f), 0u);
    EXPECT_EQ(savesAfter(0.1f), 1u);
    // The last value set was 0.7, so the final save wrote the final state.
    EXPECT_EQ(Json::parse(readFile(FILE_NAME))["value1"]["fadeTime"].get<float>(), 0.7f);
}

TEST_F(RegistryTest, RunTimeStatusNeverCausesASave)
{
    writeFile(FILE_NAME, defaultsFile());
    auto registry = build();
    registry->inputMappings().stageInputConfig(5, std::make_unique<VideoInputConfig>());
    // The staged slot is a real change, saved at the first check.
    EXPECT_EQ(count(captured([&] { registry->update(5.0f); }).out, SAVED), 1u);

    InputMappings& mappings = registry->inputMappings();
    // Focus, activation, playback position, measured rates and time, HDMI status, credentials and
    // the plane's rotation and scaleXY all count as run-time status and must not be taken for a
    // change.
    mappings.setFocusedMediaSlot(5);
    mappings.focusedPlane = 2;
    InputConfig* active = mappings.activateInputConfig(5);
    active->playerId = 3;
    mappings.getVideoInputConfig(5, false)->currentTime = 2.5;
    mappings.getVideoInputConfig(5, false)->isPaused = true;
    Settings& settings = registry->settings();
    settings.currentFps = 59.9f;
    settings.currentTime = 100.0f;
    settings.analog2 = 0.4f;
    settings.isHdmiInputReady = true;
    settings.hdmiOutputs[0].connected = true;
    settings.hdmiOutputs[0].res = {1280, 720};
    settings.hdmiInputs[0].label = "1920x1080/30Hz";
    settings.apCredentials = {"tarsel-ap", "the-secret-key"};
    registry->planes()[0].rotation = 90;
    registry->planes()[0].scaleXY = {0.5f, 1.0f};
    EXPECT_EQ(count(captured([&] { registry->update(5.0f); }).out, SAVED), 0u);

    captured([&] { ASSERT_TRUE(registry->save()); });
    EXPECT_EQ(readFile(FILE_NAME).find("the-secret-key"), std::string::npos);
    EXPECT_EQ(readFile(FILE_NAME).find("tarsel-ap"), std::string::npos);
}

TEST_F(RegistryTest, KioskModeSkipsTheAutosaveButNotTheButton)
{
    writeFile(FILE_NAME, defaultsFile());
    auto registry = build();
    registry->settings().kiosk.enabled = true;
    registry->settings().volume = 4;

    Output output = captured([&] { registry->update(5.0f); });
    // Kiosk mode reports the skip once per detected change, not once per check, and leaves the
    // file alone.
    EXPECT_EQ(output.out, "Kiosk mode enabled, skipped saving the registry.\n");
    output = captured([&] { registry->update(5.0f); });
    EXPECT_EQ(output.out, "") << "once per detected change";
    EXPECT_EQ(readFile(FILE_NAME), defaultsFile());

    // An explicit save still writes in kiosk mode.
    output = captured([&] { EXPECT_TRUE(registry->save()); });
    EXPECT_EQ(output.out, SAVED);
    EXPECT_EQ(Json::parse(readFile(FILE_NAME))["value1"]["volume"], 4);
}

TEST_F(RegistryTest, AccessPointCredentialsAreReadAtStartUpAndNeverSaved)
{
    FakeNmcli nmcli;
    nmcli.setProfiles("Tarsel AP:802-11-wireless\n");
    nmcli.setField("Tarsel AP", "802-11-wireless.mode", "ap");
    nmcli.setField("Tarsel AP", "802-11-wireless.ssid", "tarsel-net");
    nmcli.setField("Tarsel AP", "802-11-wireless-security.psk", "do-not-write-me");
    std::unique_ptr<Registry> registry;
    // Unlike NO_ACCESS_POINT, these options leave credential reading on, so the start queries the
    // fake nmcli.
    captured([&] { registry = std::make_unique<Registry>(Registry::Options{.startMediaWatcher = false}); });

    EXPECT_EQ(registry->settings().apCredentials.ssid, "tarsel-net");
    EXPECT_EQ(registry->settings().apCredentials.psk, "do-not-write-me");
    const Output output = captured([&] { registry->update(5.0f); });
    // The credentials were read, yet the file, stdout and stderr hold neither the psk nor the
    // ssid.
    EXPECT_EQ(output.out, SAVED);
    EXPECT_EQ(output.out.find("do-not-write-me"), std::string::npos);
    EXPECT_EQ(output.err.find("do-not-write-me"), std::string::npos);
    EXPECT_EQ(readFile(FILE_NAME).find("do-not-write-me"), std::string::npos);
    EXPECT_EQ(readFile(FILE_NAME).find("tarsel-net"), std::string::npos);
}

TEST_F(RegistryTest, WithoutTheNetworkToolStartUpGoesOnWithEmptyCredentials)
{
    Json json = defaultsJson();
    json["value1"]["volume"] = 3;
    writeJson(json);
    std::unique_ptr<Registry> registry;
    Output output;
    {
        NoProgramsOnPath empty;
        // With no programs on PATH the query fails; the start reports it and goes on loading the
        // file.
        output = captured([&] { registry = std::make_unique<Registry>(Registry::Options{.startMediaWatcher = false}); });
    }
    EXPECT_NE(output.err.find("popen failed\n"), std::string::npos);
    EXPECT_TRUE(registry->settings().apCredentials.ssid.empty());
    EXPECT_TRUE(registry->settings().apCredentials.psk.empty());
    EXPECT_EQ(registry->settings().volume, 3);
}

TEST_F(RegistryTest, ABrokenFileRemovedBeforeTheFirstSaveIsWrittenAfresh)
{
    writeFile(FILE_NAME, "{ broken");
    auto registry = build();
    registry->settings().volume = 6;
    // The broken file is gone before the first save, so nothing is backed up and the save writes
    // afresh without an error.
    std::filesystem::remove(FILE_NAME);

    Output output = captured([&] { registry->update(5.0f); });
    EXPECT_EQ(output.out, SAVED);
    EXPECT_EQ(output.err, "");
    EXPECT_FALSE(std::filesystem::exists("tarsel-registry.json.bak"));
    EXPECT_EQ(Json::parse(readFile(FILE_NAME))["value1"]["volume"], 6);
    output = captured([&] { registry->update(5.0f); });
    EXPECT_EQ(output.out, "");
}

TEST_F(RegistryTest, AFileWithAByteOrderMarkIsRead)
{
    Json json = defaultsJson();
    json["value1"]["volume"] = 3;
    // A UTF-8 byte order mark before the JSON.
    writeFile(FILE_NAME, "\xEF\xBB\xBF" + json.dump(4));

    Output output;
    auto registry = build(&output);
    EXPECT_EQ(loadReport(output.err), "");
    EXPECT_EQ(registry->settings().volume, 3);
}

TEST_F(RegistryTest, NumbersAreReadAsWrittenWhateverTheirSpelling)
{
    // strtod of each spelling is the expected value, and signbit also tells -0.0 from 0. The last
    // is "0." then 400 zeros then "1e400", i.e. 1e-401 times 1e400, to be read as 0.1.
    const std::vector<std::string> numbers = {
        "0e0",
        "-0.0",
        "0.00000000000000000000",
        "0e-30",
        "0e400",
        "1e308",
        "1.7976931348623157e308",
        "5e-324",
        "0.0000000000000044589344927713981671304",
        "-12345678901234567891",
        std::string("0.").append(400, '0').append("1e400"),
    };
    for (const auto& number : numbers) {
        SCOPED_TRACE(number);
        Json json = defaultsJson();
        json["value0"]["media_slots"] = Json::array({videoSlot(4, 2147483649u, "VideoInputConfig")});
        // A string is written first so dump() gives valid JSON; its quoted form, 3 characters, is
        // then swapped for the raw number text.
        json["value0"]["media_slots"][0]["value"]["ptr_wrapper"]["data"]["inPoint"] = "@";
        std::string content = json.dump(4);
        content.replace(content.find("\"@\""), 3, number);
        writeFile(FILE_NAME, content);

        Output output;
        auto registry = build(&output);
        EXPECT_EQ(loadReport(output.err), "");
        const VideoInputConfig* video = registry->inputMappings().getVideoInputConfig(4, false);
        ASSERT_NE(video, nullptr);
        const double written = std::strtod(number.c_str(), nullptr);
        EXPECT_EQ(video->inPoint, written);
        EXPECT_EQ(std::signbit(video->inPoint), std::signbit(written));
    }
}

TEST_F(RegistryTest, ANumberNearerToZeroThanAnyDoubleIsReadRoundedAndEveryFieldAfterItStays)
{
    // Each lies below the smallest positive double or at the rounding boundary beside it; strtod
    // gives the rounded value, zero or the smallest subnormal, with its sign.
    for (const std::string number :
         {"1e-400", "-1e-400", "2.4703282292062327e-324", "2.4703282292062328e-324", "4.9e-324", "-4.9e-324"}) {
        SCOPED_TRACE(number);
        Json json = defaultsJson();
        json["value0"]["media_slots"] = Json::array({videoSlot(4, 2147483649u, "VideoInputConfig")});
        json["value0"]["media_slots"][0]["value"]["ptr_wrapper"]["data"]["inPoint"] = "@";
        // fadeTime is a float, so below it is compared with the double narrowed to float.
        json["value1"]["fadeTime"] = "@";
        json["value1"]["volume"] = 7;
        json["value1"]["hdmiAutoPlaySlots"] = {3, 12};
        json["value1"]["hdmiOutputs"][1]["orientation"] = 2;
        json["value1"]["isProVersion"] = false;
        json["value2"][3]["blendMode"] = 2;
        json["value2"][3]["extShaderFilename"] = "../shaders/effect/glow.frag";
        json["value2"][3]["scale"] = 0.5;
        std::string content = json.dump(4);
        // The search restarts from the beginning after each swap, since replacing shifts the text
        // after it.
        for (size_t at = content.find("\"@\""); at != std::string::npos; at = content.find("\"@\""))
            content.replace(at, 3, number);
        writeFile(FILE_NAME, content);

        Output output;
        auto registry = build(&output);
        EXPECT_EQ(loadReport(output.err), "");
        // No unreadable-number line: underflow is rounded, while overflow in the next test is
        // refused.
        EXPECT_EQ(output.err.find("Unreadable number"), std::string::npos) << output.err;
        const double denoted = std::strtod(number.c_str(), nullptr);
        const VideoInputConfig* video = registry->inputMappings().getVideoInputConfig(4, false);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->inPoint, denoted);
        EXPECT_EQ(std::signbit(video->inPoint), std::signbit(denoted));
        EXPECT_EQ(video->outPoint, 9.0);
        EXPECT_EQ(video->loopMode, 2);
        const Settings& settings = registry->settings();
        EXPECT_EQ(settings.fadeTime, static_cast<float>(denoted));
        EXPECT_EQ(std::signbit(settings.fadeTime), std::signbit(denoted));
        EXPECT_EQ(settings.volume, 7);
        EXPECT_EQ(settings.hdmiAutoPlaySlots, (std::vector<int>{3, 12}));
        EXPECT_EQ(settings.hdmiOutputs[1].orientation, SR_Rotate_180);
        EXPECT_FALSE(settings.isProVersion);
        EXPECT_EQ(registry->planes()[3].blendMode, PlaneSettings::BM_Add);
        EXPECT_EQ(registry->planes()[3].extShaderFilename, "../shaders/effect/glow.frag");
        EXPECT_EQ(registry->planes()[3].scale, 0.5f);

        // The whole file was read: the check leaves it alone, and a change writes every field back.
        output = captured([&] { registry->update(5.0f); });
        // The file read completely, so the check finds nothing to write.
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(readFile(FILE_NAME), content);
        registry->settings().volume = 8;
        output = captured([&] { registry->update(5.0f); });
        EXPECT_EQ(output.out, SAVED);
        const Json saved = Json::parse(readFile(FILE_NAME));
        // The saved file must equal the edited JSON once the marked fields hold the values as
        // read: the double for inPoint, and for fadeTime the float widened back.
        json["value0"]["media_slots"][0]["value"]["ptr_wrapper"]["data"]["inPoint"] = denoted;
        json["value1"]["fadeTime"] = static_cast<double>(static_cast<float>(denoted));
        json["value1"]["volume"] = 8;
        EXPECT_EQ(saved, json);
        EXPECT_FALSE(std::filesystem::exists("tarsel-registry.json.bak"));
    }
}

TEST_F(RegistryTest, ANumberNoDoubleHoldsFailsTheLoadAtItsKey)
{
    // Each lies beyond the largest finite double in magnitude, so no double holds it.
    for (const std::string number : {"2e308", "-1e99999999999999999999", "-1.7976931348623159e308"}) {
        SCOPED_TRACE(number);
        std::filesystem::remove("tarsel-registry.json.bak");
        Json json = defaultsJson();
        json["value0"]["media_slots"] = Json::array({videoSlot(4, 2147483649u, "VideoInputConfig")});
        json["value1"]["volume"] = 7;
        json["value2"][0]["blendMode"] = 2;
        // blendMode comes before the bad number and is read; scale comes after and is not.
        json["value2"][0]["opacity"] = "@";
        json["value2"][0]["scale"] = 0.5;
        std::string content = json.dump(4);
        const size_t at = content.find("\"@\"");
        content.replace(at, 3, number);
        // The line is the count of newlines before the number's offset plus one, and the load's
        // stderr must name it.
        const auto line = std::count(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
        writeFile(FILE_NAME, content);

        Output output;
        auto registry = build(&output);
        EXPECT_EQ(loadReport(output.err), FAILED + "rapidjson internal assertion failure: IsNumber()\n");
        EXPECT_NE(output.err.find("Unreadable number on line " + std::to_string(line) + "\n"), std::string::npos)
            << output.err;
        EXPECT_NE(registry->inputMappings().getVideoInputConfig(4, false), nullptr) << "the slots were read";
        EXPECT_EQ(registry->settings().volume, 7) << "the settings were read";
        EXPECT_EQ(registry->planes()[0].blendMode, 2) << "the plane was read up to the number";
        EXPECT_EQ(registry->planes()[0].opacity, 1.0f);
        EXPECT_EQ(registry->planes()[0].scale, 1.0f) << "nothing after the number is read";

        // The failed load counts as broken, so the first save keeps the file as the backup.
        output = captured([&] { registry->update(5.0f); });
        EXPECT_EQ(output.out, SAVED);
        EXPECT_EQ(readFile("tarsel-registry.json.bak"), content);
    }
}

TEST_F(RegistryTest, NumbersTheWriterWritesAreReadBack)
{
    {
        auto registry = build();
        auto shader = std::make_unique<ShaderInputConfig>();
        // A file name that looks like a number must come back as the same string.
        shader->fileName = "../shaders/generative/0.00000000000000000000001e-999.frag";
        // 1e-45f is the smallest subnormal float and -3.4028235e38f the lowest finite float; each
        // must come back exactly.
        shader->shaderConfig.params["tiny"] = FloatParameter("Tiny", 1.2345678e-5f, 1e-38f, 1e20f, 1e-45f);
        shader->shaderConfig.params["huge"] = FloatParameter("Huge", -3.4028235e38f, -1e30f, 0.0f, 1e19f);
        registry->inputMappings().stageInputConfig(0, std::move(shader));
        auto video = std::make_unique<VideoInputConfig>();
        video->inPoint = 1e-300;
        video->outPoint = 123456789012.25;
        registry->inputMappings().stageInputConfig(1, std::move(video));
        // Negative zero must be written so that the second save gives the same bytes.
        registry->settings().fadeTime = -0.0f;
        captured([&] { ASSERT_TRUE(registry->save()); });
    }
    const std::string written = readFile(FILE_NAME);

    Output output;
    auto registry = build(&output);
    EXPECT_EQ(loadReport(output.err), "");
    const ShaderInputConfig* shader = registry->inputMappings().getShaderInputConfig(0, false);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->fileName, "../shaders/generative/0.00000000000000000000001e-999.frag");
    const auto& tiny = std::get<FloatParameter>(shader->shaderConfig.params.at("tiny"));
    EXPECT_EQ(tiny.value, 1.2345678e-5f);
    EXPECT_EQ(tiny.min, 1e-38f);
    EXPECT_EQ(tiny.max, 1e20f);
    EXPECT_EQ(tiny.step, 1e-45f);
    EXPECT_EQ(std::get<FloatParameter>(shader->shaderConfig.params.at("huge")).value, -3.4028235e38f);
    const VideoInputConfig* video = registry->inputMappings().getVideoInputConfig(1, false);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->inPoint, 1e-300);
    EXPECT_EQ(video->outPoint, 123456789012.25);
    captured([&] { ASSERT_TRUE(registry->save()); });
    // Equal bytes show that reading these numbers and writing them again changes nothing.
    EXPECT_EQ(readFile(FILE_NAME), written);
}
