/*
 * Shows a test page of four spin boxes bound to the registry's animation test handles and runs the
 * MIDI learn dialog that any of them can open. Every spin box writes into one shared
 * UI::AuxFuncResult, and handleMidiContext turns a triggered request into learn mode plus a dialog
 * level on m_currentMenuPath. The dialog shows the last MIDI input on each frame; OK saves it
 * against the parameter id, and each of its three exits enqueues MidiLearnEvent(false).
 */
#include "MenuSystem.h"

#include "EventBus.h"
#include "Events.h"
#include "Registry.h"
#include "UI.h"

#include <string>

void MenuSystem::AnimationTest()
{
    m_ui.MenuTitleWidget("AnimationTest", CENTER, COLOR::WHITE);
    m_ui.NewLine();
    m_ui.PushTranslate(0, 40);
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    ::AnimationTest& test = m_registry.animationTest();
    // One request is handed to every spin box, so any of them can raise it.
    UI::AuxFuncResult request;
    m_ui.SpinBoxInt(test.intHandle, &request);
    m_ui.SpinBoxFloat(test.floatHandle, &request);
    m_ui.SpinBoxVec2(test.vec2Handle, &request);
    m_ui.SpinBoxIVec2(test.ivec2Handle, &request);
    handleMidiContext(request);
    m_ui.EndList();
    m_ui.PopTranslate();
}

void MenuSystem::handleMidiContext(const UI::AuxFuncResult& request)
{
    // Learn mode starts only for a triggered request.
    if (!request.triggered)
        return;
    m_eventBus.enqueue(MidiLearnEvent(true));
    // The dialog targets element 0 of the parameter and has no extra action to run.
    MidiMappingDialogData data{
        .title = "Midi Learn",
        .subtitle = request.name,
        .text = "move any slider",
        .func = {},
        .parameterId = request.id,
        .parameterElementIndex = 0,
    };
    // The frame is kept uncleared and the dialog is pushed as a level with focus 0 and an empty
    // name, so currentDirectoryPath stays the same; data is captured by value.
    m_ui.setClearFrame(false);
    appendStateToMenuPath(MenuState(0, [this, data] { MidiMappingDialog(data); }, ""));
}

void MenuSystem::MidiMappingDialog(MenuSystem::MidiMappingDialogData data)
{
    m_ui.ShowDialog(data.title, data.subtitle);
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.Spacer(15);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED);
    m_ui.Label(data.text);
    m_ui.Spacer(15);
    MidiMapping& mapping = m_registry.midiMapping();
    const MidiMapping::MidiLearnData& learn = mapping.getLastMidiInput();
    // The note line stays empty until a valid input has arrived.
    m_ui.Label(learn.isValid ? std::to_string(learn.note) : "");
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    if (m_ui.Action("OK")) {
        // The optional action runs before the mapping is saved.
        if (data.func)
            data.func();
        mapping.saveLastMidiInput(data.parameterId, data.parameterElementIndex);
        m_eventBus.enqueue(MidiLearnEvent(false));
        goUpHierachy();
    } else if (m_ui.Action("Cancel")) {
        m_eventBus.enqueue(MidiLearnEvent(false));
        goUpHierachy();
    } else if (m_ui.isNavigationEventTriggered(NavigationEvent::NavigationExit)) {
        // The frame takes the dialog away on this key; learn mode must not outlive it, or every
        // control-change message from then on would be buffered instead of moving its parameter.
        m_eventBus.enqueue(MidiLearnEvent(false));
    }
    m_ui.EndList();
}
