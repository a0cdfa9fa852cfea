/*
 * Tests InputMappings, which keeps a staged InputConfig per media slot and, once activated, a
 * separate active copy. Staging replaces the staged entry, and activation copies it into the
 * active set. Deactivation drops only the active entry, while clearing drops both. Focus is set by
 * slot number and read back as bank, button and a letter-and-number name. The typed getters give
 * null for a config of another kind.
 */
#include "InputMappings.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<VideoInputConfig> video(const std::string& file, int planeId = 0)
{
    auto config = std::make_unique<VideoInputConfig>();
    config->fileName = file;
    config->planeId = planeId;
    return config;
}

} // namespace

// 35 = 2*16 + 3 gives bank 2 and button 3. It is named C4, with the letter from the bank and the
// button counted from 1; 127 = 7*16 + 15 gives H16. A negative slot sets the bank to 0, the button
// and slot to -1, and the name to empty. The bank starts at 5 so every case shows it overwritten.
TEST(InputMappingsTest, FocusedSlotAndButtonName)
{
    struct Case {
        int slot;
        int bank, button, focused;
        std::string name;
    };
    const std::vector<Case> cases = {
        {35, 2, 3, 35, "C4"},
        {17, 1, 1, 17, "B2"},
        {0, 0, 0, 0, "A1"},
        {127, 7, 15, 127, "H16"},
        {-5, 0, -1, -1, ""},
    };
    for (const auto& c : cases) {
        InputMappings mappings;
        mappings.focusedBank = 5;
        mappings.setFocusedMediaSlot(c.slot);
        EXPECT_EQ(mappings.focusedBank, c.bank) << c.slot;
        EXPECT_EQ(mappings.focusedMediaButton, c.button) << c.slot;
        EXPECT_EQ(mappings.getFocusedMediaSlot(), c.focused) << c.slot;
        EXPECT_EQ(mappings.focusedMediaButtonName(), c.name) << c.slot;
    }
}

// The focused config follows the focused slot, so with no focused button there is none to return.
TEST(InputMappingsTest, NoFocusedButtonGivesNoConfiguration)
{
    InputMappings mappings;
    mappings.stageInputConfig(0, video("a.mp4"));
    mappings.setFocusedMediaSlot(-5);
    EXPECT_EQ(mappings.getFocusedInputConfig(false), nullptr);
    mappings.setFocusedMediaSlot(0);
    EXPECT_NE(mappings.getFocusedInputConfig(false), nullptr);
}

// The replacing shader asks for plane 1 but keeps the plane 3 of the video it replaces, and it is
// marked changed. The first staging of a slot is not marked changed. The active video stays as it
// was until the next activation.
TEST(InputMappingsTest, ReplacementTakesOverThePlaneAndIsMarkedChanged)
{
    InputMappings mappings;
    mappings.stageInputConfig(4, video("a.mp4", 3));
    EXPECT_FALSE(mappings.getInputConfig(4, false)->changed);
    mappings.activateInputConfig(4);

    auto shader = std::make_unique<ShaderInputConfig>();
    shader->fileName = "../shaders/generative/b.frag";
    shader->planeId = 1;
    mappings.stageInputConfig(4, std::move(shader));

    ShaderInputConfig* staged = mappings.getShaderInputConfig(4, false);
    ASSERT_NE(staged, nullptr);
    EXPECT_EQ(staged->planeId, 3);
    EXPECT_TRUE(staged->changed);
    VideoInputConfig* active = mappings.getVideoInputConfig(4, true);
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->fileName, "a.mp4");
}

// A negative slot and a null config are both ignored. Only slot 2 remains, still unchanged and not
// marked changed.
TEST(InputMappingsTest, StagingOnANegativeSlotOrWithoutConfigurationChangesNothing)
{
    InputMappings mappings;
    mappings.stageInputConfig(2, video("a.mp4", 2));
    mappings.stageInputConfig(-1, video("b.mp4"));
    mappings.stageInputConfig(2, nullptr);

    EXPECT_EQ(mappings.mediaSlots().size(), 1u);
    VideoInputConfig* staged = mappings.getVideoInputConfig(2, false);
    ASSERT_NE(staged, nullptr);
    EXPECT_EQ(staged->fileName, "a.mp4");
    EXPECT_FALSE(staged->changed);
}

// Activating an empty slot gives null and adds nothing. Slots activated in the order 9, 3 are
// listed as 3, 9. The active config is a separate object: it holds every field, yet a later edit
// of the staged inPoint doesn't reach it.
TEST(InputMappingsTest, ActivationCopiesTheStagedConfiguration)
{
    InputMappings mappings;
    EXPECT_EQ(mappings.activateInputConfig(9), nullptr);
    EXPECT_TRUE(mappings.activeSlotIds().empty());

    auto config = video("a.mp4", 2);
    config->inPoint = 1.5;
    config->duration = 12.0;
    config->isActive = true;
    mappings.stageInputConfig(9, std::move(config));
    mappings.stageInputConfig(3, std::make_unique<HdmiInputConfig>());
    InputConfig* active = mappings.activateInputConfig(9);
    mappings.activateInputConfig(3);

    ASSERT_NE(active, nullptr);
    EXPECT_NE(active, mappings.getInputConfig(9, false));
    auto* copy = dynamic_cast<VideoInputConfig*>(active);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->fileName, "a.mp4");
    EXPECT_EQ(copy->inPoint, 1.5);
    EXPECT_EQ(copy->duration, 12.0);
    EXPECT_TRUE(copy->isActive);
    EXPECT_EQ(copy->planeId, 2);
    EXPECT_EQ(mappings.activeSlotIds(), (std::vector<int>{3, 9}));

    mappings.getVideoInputConfig(9, false)->inPoint = 4.0;
    EXPECT_EQ(copy->inPoint, 1.5);
}

// Each typed getter gives null for another kind, and a config is not active until it is activated.
TEST(InputMappingsTest, LookupsNarrowToTheConcreteKind)
{
    InputMappings mappings;
    mappings.stageInputConfig(1, std::make_unique<HdmiInputConfig>());
    EXPECT_EQ(mappings.getVideoInputConfig(1, false), nullptr);
    EXPECT_EQ(mappings.getShaderInputConfig(1, false), nullptr);
    EXPECT_NE(mappings.getHdmiInputConfig(1, false), nullptr);
    EXPECT_NE(mappings.getInputConfig(1, false), nullptr);
    EXPECT_EQ(mappings.getInputConfig(1, true), nullptr);
    EXPECT_EQ(mappings.getInputConfig(-1, false), nullptr);
}

// Clearing an active slot removes both entries. Deactivating removes only the active one and keeps
// the staged config.
TEST(InputMappingsTest, ClearingAPlayingSlotRemovesBothEntries)
{
    InputMappings mappings;
    mappings.stageInputConfig(5, video("a.mp4"));
    mappings.activateInputConfig(5);
    mappings.clearInputConfig(5);
    EXPECT_EQ(mappings.getInputConfig(5, false), nullptr);
    EXPECT_EQ(mappings.getInputConfig(5, true), nullptr);

    mappings.stageInputConfig(6, video("b.mp4"));
    mappings.activateInputConfig(6);
    mappings.deactivateInputConfig(6);
    EXPECT_EQ(mappings.getInputConfig(6, true), nullptr);
    EXPECT_NE(mappings.getInputConfig(6, false), nullptr);
}

// copy_unique returns a base pointer whose object is of the same concrete kind. It keeps the
// common fields, including changed, and the kind's own fields such as shader parameters and the
// HDMI port.
TEST(InputMappingsTest, CopyUniqueKeepsTheKindAndEveryField)
{
    ShaderInputConfig shader;
    shader.fileName = "s.frag";
    shader.orientation = 2;
    shader.playerId = 11;
    shader.changed = true;
    shader.shaderConfig.params["x"] = FloatParameter("X", 0.5f, 0, 1, 0.1f);
    const auto copy = shader.copy_unique();
    const auto* typed = dynamic_cast<const ShaderInputConfig*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->fileName, "s.frag");
    EXPECT_EQ(typed->orientation, 2);
    EXPECT_EQ(typed->playerId, 11);
    EXPECT_TRUE(typed->changed);
    EXPECT_EQ(std::get<FloatParameter>(typed->shaderConfig.params.at("x")).value, 0.5f);

    HdmiInputConfig hdmi;
    hdmi.hdmiPort = 1;
    const auto hdmiCopy = hdmi.copy_unique();
    ASSERT_NE(dynamic_cast<const HdmiInputConfig*>(hdmiCopy.get()), nullptr);
    EXPECT_EQ(dynamic_cast<const HdmiInputConfig*>(hdmiCopy.get())->hdmiPort, 1);
}
