#pragma once

#include "EventBus.h"
#include "Events.h"
#include "ImageBuffer.h"
#include "InputConfig.h"
#include "ParameterStore.h"
#include "Parameters.h"
#include "PlaneMixer2.h"
#include "PlaneSettings.h"
#include "ScreenOptions.h"
#include "StbRenderer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

// The button name of a slot: bank letter and button number, A1 to H16; empty for no slot.
std::string mediaButtonNameFromSlotId(int slotId);

// The immediate-mode widget layer of the menu display. Every call draws onto the canvas and
// answers from the input events of the current frame; the caller owns every value, including the
// focus index of each list. Main thread only.
class UI {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The one open vertical list. Positions are relative to the cursor's y at the time of drawing.
    struct List {
        struct Current {
            int32_t idx = 0;
            bool isFocused = false;
            int32_t position = 0;
            int32_t height = 0;
        };
        struct Focused {
            int32_t* idxPtr = nullptr;
            int32_t* idxPtrOld = nullptr;
            int32_t previousIdx = 0;
            int32_t position = 0;
            int32_t height = 0;
        };
        struct Timer {
            std::chrono::steady_clock::time_point startTime{};
            std::chrono::milliseconds interval{1500};
            std::chrono::milliseconds fastInterval{300};
        };

        int32_t size = 0;
        int32_t height = 0;
        int32_t offset = 0;
        const int32_t overscan = 4;
        Current current;
        Focused focused;
        Timer timer;
    };

    // A parameter spin box's request to learn a MIDI control for its parameter.
    struct AuxFuncResult {
        bool triggered = false;
        uint64_t id = 0;
        std::string name;
    };

    enum PlanePreviewStyle {
        PLANE_PREVIEW_SMALL = 0,
        PLANE_PREVIEW_LARGE = 1,
        // The large view with corner editing.
        PLANE_PREVIEW_VERTICES = 2,
    };

    UI(StbRenderer& stbRenderer, EventBus& eventBus, Clock clock = std::chrono::steady_clock::now);
    UI(const UI&) = delete;
    UI& operator=(const UI&) = delete;

    // Input of the frame.
    bool isNavigationEventTriggered(NavigationEvent::Type type) const;
    bool isValueChangeEventTriggered(ValueChangeEvent::Type type, int id) const;
    bool isMediaSlotEventTriggered(int mediaSlotId) const;
    bool isEditModeEventTriggered(int modeId) const;
    bool isBankChangeEventTriggered(int& bankId) const;
    std::vector<int> getTriggeredMediaSlotIds() const;
    std::vector<int> getTriggeredEditButtons() const;

    // Frame.
    void NewFrame();
    void EndFrame();
    void setClearFrame(bool clear) { m_clearFrame = clear; }
    bool clearsFrame() const { return m_clearFrame; }
    // While clearing stays off, every frame starts from the canvas as it is now.
    void keepBackdrop() { m_backdrop = m_stbRenderer.image(); }

    // A function drawn on top of the page in every frame for the overlay's lifetime.
    void StartOverlay(std::function<void()> overlay);
    void ShowOverlay();
    void StopOverlay();

    // Lists and focus.
    void BeginList(int* focusedIdxPtr);
    void EndList();
    bool BeginListElement(int elementHeight);
    void EndListElement(int elementSize);
    int CurrentListSize() const { return m_list.size; }
    void FocusNextElement();
    void FocusPreviousElement();
    // Called for a focus index that goes away, so that a list opened later at the same address
    // is a new list and not the one scrolled there before.
    void forgetList(const int* focusedIdxPtr);

    // Layout.
    void PushTranslate(int x, int y);
    void PopTranslate();
    void SetElementPosition(glm::ivec2 position) { m_FloatingElementPosition = position; }
    void ResetElementPosition() { m_FloatingElementPosition.reset(); }
    void Spacer(float value);
    void NewLine();
    void TextStyle(BDF::TextStyle textStyle) { m_currentTextStyle = textStyle; }
    void TextColor(Color color) { m_currentTextStyle.color = color; }

    // Elements.
    bool Text(const std::string& label);
    void Label(const std::string& label);
    void Image(const ImageBuffer& imageBuffer, glm::ivec2 pos);

    // Input widgets: one entry of the open list each, one line of the current text style.
    bool Action(const std::string& label);
    // True when the frame's input changed the state; the caller applies it.
    bool CheckBox(const std::string& label, bool checked);
    bool RadioButton(const std::string& label, bool active, bool* auxFunctionTriggered = nullptr);
    // With a chip at the left edge naming the slots that hold the source, in turns.
    bool RadioButtonSourceSelection(const std::string& label, bool active, std::vector<std::string> mediaSlots,
                                    bool* auxFunctionTriggered = nullptr);
    bool SpinBoxInt(const std::string& label, int& value, int minValue, int maxValue, int step,
                    std::vector<std::string> optionNames = {});
    bool SpinBoxFloat(const std::string& label, float& value, float minValue, float maxValue, float step);
    // Steps one frame of the given rate.
    bool SpinBoxSeconds(const std::string& label, double& value, double minValue, double maxValue, double fps);
    bool SpinBoxVec2(const std::string& label, glm::vec2& vec, glm::vec2 minValue, glm::vec2 maxValue,
                     glm::vec2 step);
    bool SpinBoxIVec2(const std::string& label, glm::ivec2& vec, glm::ivec2 minValue, glm::ivec2 maxValue,
                      glm::ivec2 step);
    bool SpinBoxInt(PHandle<IntParameter>& paramHandle, AuxFuncResult* auxFuncResult = nullptr);
    bool SpinBoxFloat(PHandle<FloatParameter>& paramHandle, AuxFuncResult* auxFuncResult = nullptr);
    bool SpinBoxVec2(PHandle<Vec2Parameter>& paramHandle, AuxFuncResult* auxFuncResult = nullptr);
    bool SpinBoxIVec2(PHandle<IVec2Parameter>& paramHandle, AuxFuncResult* auxFuncResult = nullptr);
    // A character wheel over "abcdefghijklmnopqrstuvwxyz0123456789-." with a blinking block cursor.
    bool SpinBoxTextEdit(std::string& input, int& cursorIdx);

    // Display widgets, at fixed places of the 320x240 canvas.
    // A framed title at the cursor; the cursor moves right past it. The colour is not used.
    void MenuTitleWidget(std::string menuTitle, TextAlign textAlign, Color color);
    void ShowPopupMessage(std::string message);
    // The frame of a modal dialog; its list follows at the cursor this leaves.
    void ShowDialog(std::string title, std::string subtitle);
    void ShowFps(float fps);
    void BankInfoWidget(int bank);
    void HDMIIconWidget(int idx, glm::ivec2 pos);
    void ShaderIconWidget(std::string shaderName, glm::ivec2 pos);
    // One 160x160 tile of a 10 x 10 contact sheet per call; advances the caller's frame index.
    void AnimationFrameWidget(const ImageBuffer& image, int& frameIndex, glm::ivec2 pos);
    // Position, in and out point of a video slot; the two points are entries of the open list.
    void PlaybackControlWidget(VideoInputConfig& videoInputConfig);
    void PlaneMixerWidget(const PlaneMixer2& planeMixer, int planeId, glm::ivec2 pos);
    void MediaslotAssignmentWidget(std::vector<int> mediaslotsPlane, int bank, glm::ivec2 pos);
    bool savePNG(const std::string& filename);

    // Miniatures of the two outputs with the four planes on them. The first is drawn in the
    // outputs' shared 16:9 shape; the second in each output's own size and orientation, and with
    // PLANE_PREVIEW_VERTICES it is four entries of the open list, one per corner of the selected
    // plane (corners 3 to 0), which the encoders move; it has no small view and draws the large one
    // for PLANE_PREVIEW_SMALL.
    void PlanePreviewWidget(std::vector<PlaneSettings>& planes, int& selectedPlane, UI::PlanePreviewStyle style);
    void PlanePreviewWidget2(std::vector<PlaneSettings>& planes, std::vector<ScreenOptions>& screens,
                             int& selectedPlane, UI::PlanePreviewStyle style);

    std::vector<ValueChangeEvent> valueChangeEvents;
    std::vector<NavigationEvent> navigationEvents;
    std::vector<BankChangeEvent> bankChangeEvents;
    std::vector<MediaSlotEvent> mediaSlotEvents;
    std::vector<EditModeEvent> editModeEvents;

private:
    bool isListOpen() const { return m_list.focused.idxPtr != nullptr; }
    glm::ivec2 elementPosition() const;
    int64_t nowMs() const;
    // Whole intervals of the list timer since the current list opened.
    int64_t listTimerIntervals(std::chrono::milliseconds interval) const;

    bool beginEntry();
    bool upArrived(int id) const { return isValueChangeEventTriggered(ValueChangeEvent::Up, id); }
    bool downArrived(int id) const { return isValueChangeEventTriggered(ValueChangeEvent::Down, id); }
    bool enterArrived() const { return isNavigationEventTriggered(NavigationEvent::NavigationEnter); }
    bool spinEventArrived() const { return upArrived(0) || upArrived(1) || downArrived(0) || downArrived(1); }
    template <typename T>
    void spinScalar(T& value, T step, T minValue, T maxValue);
    template <typename V>
    void spinPair(V& vec, V minValue, V maxValue, V step);
    void indentedText(const std::string& label);
    void reportLearnRequest(int32_t entry, uint64_t id, const std::string& name, AuxFuncResult* auxFuncResult) const;
    template <typename P, typename Form>
    bool parameterSpinBox(PHandle<P>& paramHandle, AuxFuncResult* auxFuncResult, Form valueForm);

    StbRenderer& m_stbRenderer;
    EventBus& m_eventBus;
    int32_t m_x = 0;
    int32_t m_y = 0;
    std::vector<glm::vec2> m_translateStack;
    std::optional<glm::ivec2> m_FloatingElementPosition;
    int32_t m_textPaddingBottom = 2;
    int32_t m_screenPaddingTop = 2;
    int32_t m_listPaddingLeft = 10;
    int32_t m_menuTitlePaddingTop = 4;
    int32_t m_elementPadding = 2;
    int32_t m_horizontalMargin = 4;
    List m_list;
    bool m_clearFrame = true;
    std::optional<::Image> m_backdrop;
    // Bottom edge of the open dialog's box: its list scrolls inside it.
    std::optional<int32_t> m_listBottom;
    BDF::TextStyle m_currentTextStyle = BDF::TEXTSTYLE::MENU_ITEM;
    std::function<void()> m_overlay;
    int64_t m_overlayStartTimeMs = 0;
    int64_t m_overlayDurationMs = 600;
    Clock m_clock;

    // Shared by every page: loaded from the working directory before the program's entry point.
    static ImageBuffer m_gizmoImageBuffer;
    static ImageBuffer m_hdmiIconBuffer;
    static ImageBuffer m_previewBgBuffer;
    // Index p holds the label of plane p.
    static std::vector<ImageBuffer> m_planeLabelsBuffer;
};
