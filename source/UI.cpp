/*
 * Immediate-mode menu widgets drawn on the StbRenderer, rebuilt every frame. Input arrives through
 * the event bus: the constructor's handlers append events to per-frame lists, widgets query those
 * lists while they draw, and EndFrame empties them, so each event is seen during one frame only.
 * NewFrame resets the layout cursor and the canvas; a list opened by BeginList works on a focus
 * index the caller owns, and every entry passes through BeginListElement and EndListElement, which
 * count entries, keep the focus in range and scroll by an offset used in the next frame. Value
 * widgets change the caller's variable in place and return whether an event arrived for them.
 */
#include "UI.h"

#include "TarselDeviceDefinitions.h"
#include "strhlpr.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace {

// The characters the text editor cycles through, in this order; stepping up from the last wraps to
// the first.
const std::string TEXT_EDIT_CHARACTERS = "abcdefghijklmnopqrstuvwxyz0123456789-.";

// Plane p is shown in its colour everywhere in the menus.
constexpr Color PLANE_COLORS[PLANE_COUNT] = {COLOR::PLANE_0, COLOR::PLANE_1, COLOR::PLANE_2, COLOR::PLANE_3};

// value + direction x step, then held in [minValue, maxValue]; integers are summed wide so that a
// step beyond the int range clamps instead of wrapping.
template <typename T>
void stepClamped(T& value, T step, int direction, T minValue, T maxValue)
{
    // Example for int: value 2147483647 with step 1 sums to 2147483648 in int64, which clamps to a
    // maxValue of at most the int maximum instead of wrapping to a negative value.
    if constexpr (std::is_integral_v<T>) {
        int64_t sum = static_cast<int64_t>(value) + direction * static_cast<int64_t>(step);
        if (sum < minValue)
            sum = minValue;
        else if (sum > maxValue)
            sum = maxValue;
        value = static_cast<T>(sum);
    } else {
        // Floats: a NaN value fails both comparisons below and stays NaN.
        value += static_cast<T>(direction) * step;
        if (value < minValue)
            value = minValue;
        else if (value > maxValue)
            value = maxValue;
    }
}

} // namespace

// Static, so shared by every UI instance and by all of its widgets.
ImageBuffer UI::m_gizmoImageBuffer("media/gizmo.png");
ImageBuffer UI::m_hdmiIconBuffer("media/hdmi-input.png");
ImageBuffer UI::m_previewBgBuffer("media/shader-input.png");
// Filled by the constructor, which appends four entries each time a UI is built; lookups use the
// plane index 0 to 3.
std::vector<ImageBuffer> UI::m_planeLabelsBuffer;

UI::UI(StbRenderer& stbRenderer, EventBus& eventBus, Clock clock)
    : m_stbRenderer(stbRenderer), m_eventBus(eventBus), m_clock(std::move(clock))
{
    // The handlers capture this, so the bus must not call them after this UI is gone; they only
    // append, leaving all reaction to the widgets drawn later in the frame.
    m_eventBus.subscribe<MediaSlotEvent>([this](const MediaSlotEvent& event) { mediaSlotEvents.push_back(event); });
    m_eventBus.subscribe<EditModeEvent>([this](const EditModeEvent& event) { editModeEvents.push_back(event); });
    m_eventBus.subscribe<NavigationEvent>([this](const NavigationEvent& event) { navigationEvents.push_back(event); });
    m_eventBus.subscribe<ValueChangeEvent>(
        [this](const ValueChangeEvent& event) { valueChangeEvents.push_back(event); });
    m_eventBus.subscribe<BankChangeEvent>([this](const BankChangeEvent& event) { bankChangeEvents.push_back(event); });
    for (const char* path : {"media/plane-1.png", "media/plane-2.png", "media/plane-3.png", "media/plane-4.png"})
        m_planeLabelsBuffer.emplace_back(path);
}

// True if any event of the type arrived this frame; several presses in one frame count as one.
bool UI::isNavigationEventTriggered(NavigationEvent::Type type) const
{
    return std::any_of(navigationEvents.begin(), navigationEvents.end(),
                       [type](const NavigationEvent& event) { return event.type == type; });
}

bool UI::isValueChangeEventTriggered(ValueChangeEvent::Type type, int id) const
{
    return std::any_of(valueChangeEvents.begin(), valueChangeEvents.end(),
                       [type, id](const ValueChangeEvent& event) { return event.type == type && event.id == id; });
}

bool UI::isMediaSlotEventTriggered(int mediaSlotId) const
{
    return std::any_of(mediaSlotEvents.begin(), mediaSlotEvents.end(),
                       [mediaSlotId](const MediaSlotEvent& event) { return event.slotId == mediaSlotId; });
}

bool UI::isEditModeEventTriggered(int modeId) const
{
    return std::any_of(editModeEvents.begin(), editModeEvents.end(),
                       [modeId](const EditModeEvent& event) { return event.modeId == modeId; });
}

// With several bank changes in one frame the last one wins; bankId is left untouched when none
// arrived.
bool UI::isBankChangeEventTriggered(int& bankId) const
{
    if (bankChangeEvents.empty())
        return false;
    bankId = bankChangeEvents.back().bankId;
    return true;
}

// Slot ids in arrival order, duplicates kept.
std::vector<int> UI::getTriggeredMediaSlotIds() const
{
    std::vector<int> ids;
    for (const MediaSlotEvent& event : mediaSlotEvents)
        ids.push_back(event.slotId);
    return ids;
}

std::vector<int> UI::getTriggeredEditButtons() const
{
    std::vector<int> ids;
    for (const EditModeEvent& event : editModeEvents)
        ids.push_back(event.modeId);
    return ids;
}

void UI::NewFrame()
{
    // m_clearFrame wipes the canvas and drops the saved backdrop; otherwise a saved backdrop is
    // copied back, so the new frame is drawn over it instead of over the previous frame.
    if (m_clearFrame) {
        m_stbRenderer.clear();
        m_backdrop.reset();
    } else if (m_backdrop) {
        m_stbRenderer.restore(*m_backdrop);
    }
    // A null focus pointer is what a closed list looks like to the widgets, so every frame starts
    // with no list open until BeginList.
    m_listBottom.reset();
    m_list.focused.idxPtr = nullptr;
    m_list.current.isFocused = false;
    // NewLine puts x back at the innermost translation's x, or at 1 with none; y goes to the top
    // padding.
    NewLine();
    m_y = m_screenPaddingTop;
    m_stbRenderer.resetRotation();
}

void UI::EndFrame()
{
    // Events are cleared only here: a frame drawn without EndFrame lets the next frame see the
    // same events again.
    valueChangeEvents.clear();
    navigationEvents.clear();
    bankChangeEvents.clear();
    mediaSlotEvents.clear();
    editModeEvents.clear();
}

int64_t UI::nowMs() const
{
    // Only differences between two readings of the injected clock matter, so its epoch may be
    // anything.
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock().time_since_epoch()).count();
}

void UI::StartOverlay(std::function<void()> overlay)
{
    m_overlay = std::move(overlay);
    m_overlayStartTimeMs = nowMs();
}

void UI::ShowOverlay()
{
    // Expiry is checked before drawing, so an overlay is already gone at exactly its start time
    // plus the duration.
    if (nowMs() >= m_overlayStartTimeMs + m_overlayDurationMs)
        StopOverlay();
    if (!m_overlay)
        return;
    // The overlay may start or stop an overlay while it draws; the running one must outlive that.
    const std::function<void()> overlay = m_overlay;
    overlay();
}

void UI::StopOverlay()
{
    m_overlay = nullptr;
}

void UI::BeginList(int* focusedIdxPtr)
{
    // With a null pointer the list stays closed, and every entry widget that goes through
    // beginEntry draws nothing and returns false.
    if (!focusedIdxPtr)
        return;
    List& list = m_list;
    list.focused.idxPtr = focusedIdxPtr;
    list.size = 0;
    list.current.idx = 0;
    // The list runs from the current y down to a dialog's bottom when ShowDialog set one,
    // otherwise to the canvas bottom.
    list.height = m_listBottom.value_or(m_stbRenderer.height()) - m_y;
    // Example with a list 240 high: the thresholds are 160 and 80, so a step down from a focused
    // row lower than 160 scrolls the list up by that row's height, and a step up from a row above
    // 80 scrolls it down. A different focus pointer is a new list, which starts unscrolled and
    // restarts the list timer.
    if (focusedIdxPtr == list.focused.idxPtrOld) {
        // One step towards an edge scrolls by the height of the element that was focused.
        const int32_t move = *focusedIdxPtr - list.focused.previousIdx;
        if (move == 1 && list.focused.position > (list.height / 3) * 2)
            list.offset -= list.focused.height;
        else if (move == -1 && list.focused.position < list.height / 3)
            list.offset += list.focused.height;
        // The offset is never positive, so the first entry never moves below the list's top.
        list.offset = std::min(list.offset, 0);
    } else {
        list.timer.startTime = m_clock();
        list.offset = 0;
    }
    list.current.position = list.offset;
    list.current.isFocused = false;
    list.focused.previousIdx = *focusedIdxPtr;
}

void UI::EndList()
{
    // Pages may close a list that never opened (a null focus pointer): nothing to clamp then.
    if (!isListOpen())
        return;
    m_list.current.position = 0;
    // The focus of the last element must not highlight text drawn after the list.
    m_list.current.isFocused = false;
    int32_t& focus = *m_list.focused.idxPtr;
    // Example: a focus of 7 in a list that drew 5 entries drops to 4; an empty list leaves it at
    // -1, which BeginListElement turns into the first row once rows come.
    if (focus >= m_list.size)
        focus = m_list.size - 1;
    // Remembered so that the next BeginList with the same pointer keeps this list's scroll instead
    // of starting over.
    m_list.focused.idxPtrOld = m_list.focused.idxPtr;
}

bool UI::BeginListElement(int elementHeight)
{
    if (!isListOpen())
        return false;
    List& list = m_list;
    list.current.height = elementHeight;
    // A list drawn empty (its rows still on their way) was left without a focus: its first row
    // takes it as soon as the rows come, in the frame they come in.
    int32_t& focus = *list.focused.idxPtr;
    if (focus < 0) {
        focus = list.current.idx;
        list.focused.previousIdx = focus;
    }
    // Entries past the overscan margin are not drawn, but their caller still calls EndListElement,
    // so sizes and indexes keep counting.
    if (list.current.position < -list.overscan || list.current.position > list.height + list.overscan)
        return false;
    // A dialog's box has no canvas edge to cut its entries off.
    if (m_listBottom && (list.current.position < 0 || list.current.position + elementHeight > list.height))
        return false;
    // Focus is set only for entries that pass the checks above; an entry skipped there keeps the
    // flag of the entry before it.
    list.current.isFocused = list.current.idx == focus;
    if (list.current.isFocused) {
        list.focused.height = elementHeight;
        list.focused.position = list.current.position;
    }
    return true;
}

void UI::EndListElement(int elementSize)
{
    if (!isListOpen())
        return;
    List& list = m_list;
    // The position advances by the height given to BeginListElement, also for entries that were
    // not drawn.
    list.current.position += list.current.height;
    // elementSize lets one call stand for several focusable entries, as the plane previews do with
    // 4 for their four corners.
    list.size += elementSize;
    list.current.idx += elementSize;
    const int32_t focus = *list.focused.idxPtr;
    // Takes effect from the next frame: all elements of one frame share one offset.
    if (focus >= list.current.idx && list.current.position > (list.height / 3) * 2)
        list.offset -= list.current.height;
    else if (focus <= list.current.idx && list.current.position < m_y)
        list.offset += list.current.height;
}

void UI::FocusNextElement()
{
    // Keeps the focus between 0 and the counted size minus one; does nothing with no list open.
    if (isListOpen() && *m_list.focused.idxPtr + 1 < m_list.size)
        ++*m_list.focused.idxPtr;
}

void UI::FocusPreviousElement()
{
    if (isListOpen() && *m_list.focused.idxPtr > 0)
        --*m_list.focused.idxPtr;
}

void UI::forgetList(const int* focusedIdxPtr)
{
    // For a focus variable about to go away: neither the open list nor the next BeginList's
    // same-list check may keep its address.
    if (m_list.focused.idxPtr == focusedIdxPtr)
        m_list.focused.idxPtr = nullptr;
    if (m_list.focused.idxPtrOld == focusedIdxPtr)
        m_list.focused.idxPtrOld = nullptr;
}

void UI::PushTranslate(int x, int y)
{
    // The position itself is saved, so PopTranslate restores exactly where the cursor stood before
    // the push, even if drawing moved it meanwhile.
    m_translateStack.emplace_back(static_cast<float>(m_x), static_cast<float>(m_y));
    m_x += x;
    m_y += y;
}

void UI::PopTranslate()
{
    // A pop without a matching push is ignored.
    if (m_translateStack.empty())
        return;
    m_x = static_cast<int32_t>(m_translateStack.back().x);
    m_y = static_cast<int32_t>(m_translateStack.back().y);
    m_translateStack.pop_back();
}

void UI::Spacer(float value)
{
    // Inside a list the space goes into the entry position, which is relative to the list; outside
    // a list it moves the cursor itself.
    if (isListOpen())
        m_list.current.position = static_cast<int32_t>(static_cast<float>(m_list.current.position) + value);
    else
        m_y = static_cast<int32_t>(static_cast<float>(m_y) + value);
}

void UI::NewLine()
{
    m_x = m_translateStack.empty() ? 1 : static_cast<int32_t>(m_translateStack.back().x);
}

glm::ivec2 UI::elementPosition() const
{
    // When a floating position is set it replaces both the cursor and the list position.
    if (m_FloatingElementPosition)
        return *m_FloatingElementPosition;
    return {m_x, m_y + m_list.current.position};
}

bool UI::Text(const std::string& label)
{
    const int32_t lineHeight = m_currentTextStyle.lineHeight;
    const int32_t width = m_stbRenderer.getTextWidth(label, m_currentTextStyle);
    const Color textColor = m_currentTextStyle.color;
    AnchorPoint anchor = LEFT_TOP;
    // Centred text leaves the cursor x at mid-canvas until NewLine moves it back.
    if (m_currentTextStyle.align == CENTER) {
        m_x = m_stbRenderer.width() / 2;
        anchor = CENTER_TOP;
    }
    const glm::ivec2 position = elementPosition();
    const bool isFocused = m_list.current.isFocused;
    if (isFocused) {
        DrawStyle bar;
        bar.color = textColor;
        bar.isFilled = true;
        bar.strokeWidth = 0;
        bar.anchorPoint = anchor;
        // The bar starts one pixel above the text and spans its width and line height; the label
        // is then drawn in black on it.
        m_stbRenderer.drawRectNEW(position - glm::ivec2(0, 1), {width, lineHeight}, bar);
        m_currentTextStyle.color = COLOR::BLACK;
    }
    m_stbRenderer.drawTextBdf(label, position, m_currentTextStyle);
    // The colour is restored so the black of a focused row does not carry over to later text.
    m_currentTextStyle.color = textColor;
    return isFocused;
}

void UI::Label(const std::string& label)
{
    if (m_currentTextStyle.align == CENTER)
        m_x = m_stbRenderer.width() / 2;
    m_stbRenderer.drawTextBdf(label, elementPosition(), m_currentTextStyle);
    // The cursor advances only while the renderer is enabled; otherwise the following labels share
    // this y.
    if (m_stbRenderer.isEnabled())
        m_y += m_currentTextStyle.lineHeight + m_textPaddingBottom;
}

void UI::Image(const ImageBuffer& imageBuffer, glm::ivec2 pos)
{
    // Negative sizes are clamped to 0 before the unsigned conversion, which would otherwise turn
    // them into huge widths.
    m_stbRenderer.drawSubImage(imageBuffer, pos, {0, 0},
                               glm::uvec2(std::max(imageBuffer.width, 0), std::max(imageBuffer.height, 0)));
}

int64_t UI::listTimerIntervals(std::chrono::milliseconds interval) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock() - m_list.timer.startTime);
    // A clock reading earlier than the start counts as 0; interval must not be zero. Example: 1250
    // ms elapsed at 500 ms intervals gives 2.
    return std::max<int64_t>(elapsed.count(), 0) / interval.count();
}

bool UI::beginEntry()
{
    if (!isListOpen())
        return false;
    // An entry out of view is still counted through EndListElement(1), so indexes stay in step
    // with the focus.
    if (BeginListElement(m_currentTextStyle.lineHeight))
        return true;
    EndListElement(1);
    return false;
}

template <typename T>
void UI::spinScalar(T& value, T step, T minValue, T maxValue)
{
    if (!m_list.current.isFocused)
        return;
    // Arrivals with id 0 or id 1 step a scalar; up wins when both directions arrived.
    if (upArrived(0) || upArrived(1))
        stepClamped(value, step, 1, minValue, maxValue);
    else if (downArrived(0) || downArrived(1))
        stepClamped(value, step, -1, minValue, maxValue);
}

template <typename V>
void UI::spinPair(V& vec, V minValue, V maxValue, V step)
{
    if (!m_list.current.isFocused)
        return;
    // In a pair id 0 steps x and id 1 steps y; only the first arrival in this order acts in a
    // frame.
    if (upArrived(0))
        stepClamped(vec.x, step.x, 1, minValue.x, maxValue.x);
    else if (downArrived(0))
        stepClamped(vec.x, step.x, -1, minValue.x, maxValue.x);
    else if (upArrived(1))
        stepClamped(vec.y, step.y, 1, minValue.y, maxValue.y);
    else if (downArrived(1))
        stepClamped(vec.y, step.y, -1, minValue.y, maxValue.y);
}

void UI::indentedText(const std::string& label)
{
    // At a floating position the indent is applied there and taken back afterwards, so repeated
    // calls do not shift further.
    if (m_FloatingElementPosition) {
        m_FloatingElementPosition->x += m_listPaddingLeft;
        Text(label);
        m_FloatingElementPosition->x -= m_listPaddingLeft;
        return;
    }
    m_x += m_listPaddingLeft;
    Text(label);
    m_x -= m_listPaddingLeft;
}

bool UI::Action(const std::string& label)
{
    if (!beginEntry())
        return false;
    // Enter or an up with id 0 triggers the action; only the focused entry reacts.
    const bool triggered = m_list.current.isFocused && (enterArrived() || upArrived(0));
    Text(label);
    EndListElement(1);
    return triggered;
}

bool UI::CheckBox(const std::string& label, bool checked)
{
    if (!beginEntry())
        return false;
    bool value = checked;
    if (m_list.current.isFocused) {
        // A down with id 0 or 2 always unchecks and an up toggles; the return reports only a real
        // change, so a down on an unchecked box returns false.
        if (downArrived(0) || downArrived(2))
            value = false;
        else if (upArrived(0) || upArrived(2))
            value = !value;
    }
    DrawStyle box;
    box.isFilled = value;
    // The 7 by 7 box sits 2 pixels below the entry's top, left of the indented label.
    m_stbRenderer.drawRectNEW(elementPosition() + glm::ivec2(0, 2), {7, 7}, box);
    indentedText(label);
    EndListElement(1);
    return value != checked;
}

bool UI::RadioButton(const std::string& label, bool active, bool* auxFunctionTriggered)
{
    if (!beginEntry())
        return false;
    const bool isFocused = m_list.current.isFocused;
    if (isFocused && enterArrived() && auxFunctionTriggered)
        *auxFunctionTriggered = true;
    // Only an inactive button can be selected; an up on the active one returns false.
    const bool selected = isFocused && !active && (upArrived(0) || upArrived(2));
    if (active) {
        DrawStyle box;
        box.isFilled = true;
        m_stbRenderer.drawRectNEW({m_x, m_y + m_list.current.position + 2}, {7, 7}, box);
    }
    indentedText(label);
    EndListElement(1);
    return selected;
}

bool UI::RadioButtonSourceSelection(const std::string& label, bool active, std::vector<std::string> mediaSlots,
                                    bool* auxFunctionTriggered)
{
    if (!beginEntry())
        return false;
    const bool isFocused = m_list.current.isFocused;
    if (isFocused && enterArrived() && auxFunctionTriggered)
        *auxFunctionTriggered = true;
    const bool selected = isFocused && !active && (upArrived(0) || upArrived(2));

    AnchorPoint focusAnchor = LEFT_TOP;
    if (m_currentTextStyle.align == CENTER) {
        m_x = m_stbRenderer.width() / 2;
        focusAnchor = CENTER_TOP;
    }
    const int32_t top = m_y + m_list.current.position;
    const Color textColor = m_currentTextStyle.color;
    if (!mediaSlots.empty()) {
        // The chip cycles through the slot names, one per timer interval. Example: three names
        // with 4 intervals elapsed show the name at index 1.
        const auto turn = static_cast<size_t>(listTimerIntervals(m_list.timer.interval)) % mediaSlots.size();
        DrawStyle chip;
        chip.color = textColor;
        chip.isFilled = active;
        chip.strokeColor = active ? COLOR::WHITE : textColor;
        m_stbRenderer.drawRectNEW({0, top}, {21, 11}, chip);
        m_currentTextStyle.align = CENTER;
        m_currentTextStyle.color = active ? COLOR::BLACK : textColor;
        // The name is centred at x 11, the middle of the 21-pixel chip drawn from x 0.
        m_stbRenderer.drawTextBdf(mediaSlots[turn], {11, top + 1}, m_currentTextStyle);
    }
    // Left alignment is set here and stays in the current style after the call.
    m_currentTextStyle.align = LEFT;
    m_currentTextStyle.color = textColor;
    m_stbRenderer.drawTextBdf(label, {m_x + 23, top}, m_currentTextStyle);

    if (isFocused) {
        // The right half of the screen stays free for a preview.
        DrawStyle bar;
        bar.isInverted = true;
        bar.anchorPoint = focusAnchor;
        m_stbRenderer.drawRectNEW({m_x + 22, top},
                                  {m_stbRenderer.width() / 2 - (m_x + 23), m_currentTextStyle.lineHeight - 2}, bar);
    }
    EndListElement(1);
    return selected;
}

bool UI::SpinBoxInt(const std::string& label, int& value, int minValue, int maxValue, int step,
                    std::vector<std::string> optionNames)
{
    if (!beginEntry())
        return false;
    // Taken from the events alone, before spinning, so it does not say whether the value moved.
    const bool changeArrived = spinEventArrived();
    spinScalar(value, step, minValue, maxValue);
    // A value that indexes optionNames is shown by its name; any other, negative ones included, as
    // a number.
    const bool named = value >= 0 && static_cast<size_t>(value) < optionNames.size();
    Text(label + ": " + (named ? optionNames[static_cast<size_t>(value)] : std::to_string(value)));
    EndListElement(1);
    return changeArrived;
}

bool UI::SpinBoxFloat(const std::string& label, float& value, float minValue, float maxValue, float step)
{
    if (!beginEntry())
        return false;
    // This box reports an enter on the focused entry, not a change of value.
    const bool entered = m_list.current.isFocused && enterArrived();
    spinScalar(value, step, minValue, maxValue);
    Text(label + ": " + strhlpr::formatFloat(value, 2));
    EndListElement(1);
    return entered;
}

bool UI::SpinBoxSeconds(const std::string& label, double& value, double minValue, double maxValue, double fps)
{
    if (!beginEntry())
        return false;
    const bool changeArrived = spinEventArrived();
    // Without a frame rate there is no frame to step by (1 / 0 would jump to a bound) nor to
    // count in: the seconds are shown as they are.
    const bool hasRate = std::isfinite(fps) && fps > 0.0;
    // Example: at 25 fps each step moves the value by 0.04 seconds.
    if (hasRate)
        spinScalar(value, 1.0 / fps, minValue, maxValue);
    const std::string time = hasRate ? strhlpr::secondsToSmpte(value, fps) : strhlpr::formatFloat(value, 2);
    Text(label.empty() ? time : label + ": " + time);
    EndListElement(1);
    return changeArrived;
}

bool UI::SpinBoxVec2(const std::string& label, glm::vec2& vec, glm::vec2 minValue, glm::vec2 maxValue, glm::vec2 step)
{
    if (!beginEntry())
        return false;
    const bool changeArrived = spinEventArrived();
    spinPair(vec, minValue, maxValue, step);
    Text(label + ": " + strhlpr::formatFloat(vec.x, 2) + "/" + strhlpr::formatFloat(vec.y, 2));
    EndListElement(1);
    return changeArrived;
}

bool UI::SpinBoxIVec2(const std::string& label, glm::ivec2& vec, glm::ivec2 minValue, glm::ivec2 maxValue,
                      glm::ivec2 step)
{
    if (!beginEntry())
        return false;
    const bool changeArrived = spinEventArrived();
    spinPair(vec, minValue, maxValue, step);
    Text(label + ": " + std::to_string(vec.x) + "/" + std::to_string(vec.y));
    EndListElement(1);
    return changeArrived;
}

void UI::reportLearnRequest(int32_t entry, uint64_t id, const std::string& name, AuxFuncResult* auxFuncResult) const
{
    // The entry's own index decides: the focus flag of an entry out of view is that of another one.
    if (!auxFuncResult || !isListOpen() || *m_list.focused.idxPtr != entry || !enterArrived())
        return;
    auxFuncResult->triggered = true;
    auxFuncResult->id = id;
    auxFuncResult->name = name;
}

template <typename P, typename Form>
bool UI::parameterSpinBox(PHandle<P>& paramHandle, AuxFuncResult* auxFuncResult, Form valueForm)
{
    if (!paramHandle.isValid())
        return false;
    P& parameter = paramHandle.get();
    // Read before the widget runs, because its EndListElement advances the index.
    const int32_t entry = m_list.current.idx;
    const bool result = valueForm(parameter);
    reportLearnRequest(entry, paramHandle.id(), parameter.name, auxFuncResult);
    return result;
}

// The parameters' own steps are not used here: the menus step every parameter finely.
bool UI::SpinBoxInt(PHandle<IntParameter>& paramHandle, AuxFuncResult* auxFuncResult)
{
    return parameterSpinBox(paramHandle, auxFuncResult, [this](IntParameter& p) {
        return SpinBoxInt(p.name, p.value, p.min, p.max, 1);
    });
}

bool UI::SpinBoxFloat(PHandle<FloatParameter>& paramHandle, AuxFuncResult* auxFuncResult)
{
    return parameterSpinBox(paramHandle, auxFuncResult, [this](FloatParameter& p) {
        return SpinBoxFloat(p.name, p.value, p.min, p.max, 0.01f);
    });
}

bool UI::SpinBoxVec2(PHandle<Vec2Parameter>& paramHandle, AuxFuncResult* auxFuncResult)
{
    return parameterSpinBox(paramHandle, auxFuncResult, [this](Vec2Parameter& p) {
        return SpinBoxVec2(p.name, p.value, p.min, p.max, glm::vec2(0.01f, 0.01f));
    });
}

bool UI::SpinBoxIVec2(PHandle<IVec2Parameter>& paramHandle, AuxFuncResult* auxFuncResult)
{
    return parameterSpinBox(paramHandle, auxFuncResult, [this](IVec2Parameter& p) {
        return SpinBoxIVec2(p.name, p.value, p.min, p.max, glm::ivec2(1, 1));
    });
}

bool UI::SpinBoxTextEdit(std::string& input, int& cursorIdx)
{
    // A cursor outside the text would index past it; an empty text cannot be edited.
    if (!isListOpen() || cursorIdx < 0 || static_cast<size_t>(cursorIdx) >= input.size())
        return false;
    const auto cursor = static_cast<size_t>(cursorIdx);
    const size_t charIdx = TEXT_EDIT_CHARACTERS.find(input[cursor]);
    const size_t setSize = TEXT_EDIT_CHARACTERS.size();
    // Acted on wherever the editor stands: a dialog holds one editor, and its keys are the editor's.
    if (upArrived(1)) {
        // Up with id 1 moves the character forward; one outside the set becomes a. Example: z
        // becomes 0, and the final dot wraps round to a.
        input[cursor] = charIdx == std::string::npos ? TEXT_EDIT_CHARACTERS.front()
                                                     : TEXT_EDIT_CHARACTERS[(charIdx + 1) % setSize];
    } else if (downArrived(1)) {
        // Down with id 1 moves back; a, or a character outside the set, becomes the final dot.
        input[cursor] = charIdx == std::string::npos || charIdx == 0 ? TEXT_EDIT_CHARACTERS.back()
                                                                      : TEXT_EDIT_CHARACTERS[charIdx - 1];
    } else if (upArrived(0) || isNavigationEventTriggered(NavigationEvent::FnNavigationRight)) {
        // Moving right past the last character appends an a, so the cursor always stands on a
        // character.
        ++cursorIdx;
        if (static_cast<size_t>(cursorIdx) == input.size())
            input.push_back(TEXT_EDIT_CHARACTERS.front());
    } else if (downArrived(0)) {
        if (cursorIdx > 0)
            --cursorIdx;
    } else if (downArrived(2)) {
        // Deleting removes the character under the cursor and steps left; at index 0 nothing is
        // removed, so the text never becomes empty this way.
        if (cursorIdx > 0) {
            input.erase(cursor, 1);
            --cursorIdx;
        }
    }

    const int32_t lineHeight = m_currentTextStyle.lineHeight;
    const bool visible = BeginListElement(lineHeight);
    if (visible) {
        const glm::ivec2 position(m_x, m_y + m_list.current.position);
        m_stbRenderer.drawTextBdf(input, position, m_currentTextStyle);
        // The cursor blinks: inverted on odd counts of the fast interval, plain on even ones.
        if (m_list.current.isFocused && listTimerIntervals(m_list.timer.fastInterval) % 2 == 1) {
            const auto at = static_cast<size_t>(cursorIdx);
            DrawStyle block;
            block.isInverted = true;
            block.strokeWidth = 0;
            const int32_t before = m_stbRenderer.getTextWidth(input.substr(0, at), m_currentTextStyle);
            const int32_t width = m_stbRenderer.getTextWidth(input.substr(at, 1), m_currentTextStyle);
            m_stbRenderer.drawRectNEW(position + glm::ivec2(before, -1), {width, lineHeight}, block);
        }
    }
    EndListElement(1);
    return visible;
}

std::string mediaButtonNameFromSlotId(int slotId)
{
    if (slotId < 0)
        return "";
    // Example: slot 18 is bank B, button 3, giving B3.
    return std::string(1, static_cast<char>('A' + slotId / MEDIA_BUTTON_COUNT)) +
           std::to_string(slotId % MEDIA_BUTTON_COUNT + 1);
}

void UI::MenuTitleWidget(std::string menuTitle, TextAlign textAlign, Color)
{
    if (menuTitle.empty())
        return;
    // Titles longer than 13 characters keep 12 and end in a dot, 13 characters in all.
    if (menuTitle.size() > 13)
        menuTitle = menuTitle.substr(0, 12) + ".";
    BDF::TextStyle style = BDF::TEXTSTYLE::MENU_TITLE;
    style.color = COLOR::WHITE;
    // The box is the text width plus a margin on both sides, at least 48 pixels.
    const int32_t boxWidth = std::max(m_stbRenderer.getTextWidth(menuTitle, style) + 2 * m_horizontalMargin, 48);
    const int32_t boxHeight = style.lineHeight + 8;
    DrawStyle box;
    box.strokeWidth = 2;
    glm::ivec2 boxPos(0, m_y);
    glm::ivec2 textPos(0, m_y + m_menuTitlePaddingTop);
    switch (textAlign) {
    case CENTER:
        box.anchorPoint = CENTER_TOP;
        boxPos.x = m_x + boxWidth / 2;
        textPos.x = boxPos.x;
        style.align = CENTER;
        break;
    case RIGHT:
        // A right-anchored box is placed by its left edge.
        box.anchorPoint = RIGHT_TOP;
        boxPos.x = m_stbRenderer.width() - boxWidth - m_elementPadding;
        textPos.x = boxPos.x + boxWidth / 2;
        style.align = CENTER;
        break;
    case LEFT:
        boxPos.x = m_x + m_elementPadding;
        textPos.x = boxPos.x + m_horizontalMargin;
        style.align = LEFT;
        break;
    }
    m_stbRenderer.drawRectNEW(boxPos, {boxWidth, boxHeight}, box);
    m_stbRenderer.drawTextBdf(menuTitle, textPos, style);
    // The cursor moves past the box, so what follows on the line starts to its right.
    m_x += m_elementPadding + boxWidth;
}

void UI::ShowPopupMessage(std::string message)
{
    BDF::TextStyle style = BDF::TEXTSTYLE::MENU_ITEM;
    style.align = CENTER;
    const int32_t lineHeight = style.lineHeight;
    const int32_t width = m_stbRenderer.width();
    const glm::ivec2 centre(width / 2, m_stbRenderer.height() / 2 - lineHeight / 2);
    DrawStyle box;
    box.color = COLOR::BLACK;
    box.isFilled = true;
    box.strokeWidth = 2;
    box.anchorPoint = CENTER_CENTER;
    // At least half the canvas wide, or the message plus 10 pixels on each side when wider; three
    // lines high around the centre.
    m_stbRenderer.drawRectNEW(centre, {std::max(width / 2, m_stbRenderer.getTextWidth(message, style) + 20), 3 * lineHeight},
                              box);
    m_stbRenderer.drawTextBdf(message, {centre.x, centre.y - lineHeight / 2}, style);
}

void UI::ShowDialog(std::string title, std::string subtitle)
{
    constexpr int32_t FRAME_MARGIN = 20;
    constexpr int32_t TEXT_INSET = 10;
    DrawStyle frame;
    frame.color = COLOR::BLACK;
    frame.isFilled = true;
    const int32_t frameWidth = m_stbRenderer.width() - 2 * FRAME_MARGIN;
    m_stbRenderer.drawRectNEW({FRAME_MARGIN, FRAME_MARGIN}, {frameWidth, m_stbRenderer.height() - 2 * FRAME_MARGIN},
                              frame);
    // Lists opened after a dialog end at its frame, and BeginListElement then drops entries that
    // would not fit whole.
    m_listBottom = m_stbRenderer.height() - FRAME_MARGIN - m_elementPadding;
    m_x = FRAME_MARGIN + TEXT_INSET;
    m_y = FRAME_MARGIN + TEXT_INSET;
    // A long file name is shortened to the frame, keeping both its ends, instead of running
    // through the border.
    const int32_t textWidth = frameWidth - 2 * TEXT_INSET;
    const auto fitted = [&](const std::string& text, const BDF::TextStyle& style) {
        const auto widthOf = [&](const std::string& shown) { return m_stbRenderer.getTextWidth(shown, style); };
        return strhlpr::shortenedToWidth(text, textWidth, widthOf);
    };
    BDF::TextStyle titleStyle = BDF::TEXTSTYLE::MENU_TITLE;
    titleStyle.align = LEFT;
    m_stbRenderer.drawTextBdf(fitted(title, titleStyle), {m_x, m_y}, titleStyle);
    if (subtitle.empty()) {
        // Without a subtitle the entries start 50 pixels below the title.
        Spacer(50);
        return;
    }
    // The subtitle sits one and a half lines of the current style below the title, and the entries
    // 20 pixels below it.
    m_y = static_cast<int32_t>(m_y + 1.5 * m_currentTextStyle.lineHeight);
    const BDF::TextStyle subtitleStyle = BDF::TEXTSTYLE::MENU_ITEM;
    m_stbRenderer.drawTextBdf(fitted(subtitle, subtitleStyle), {m_x, m_y}, subtitleStyle);
    Spacer(20);
}

void UI::ShowFps(float fps)
{
    // A rate measured over no time is infinite, and neither that nor NaN may reach the integer cast.
    const float shown = std::isnan(fps) ? 0.0f : std::clamp(fps, -1.0e9f, 1.0e9f);
    BDF::TextStyle style = BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED;
    style.align = CENTER;
    // Below 30 the rate is shown red, otherwise green.
    style.color = shown < 30.0f ? COLOR::RED : COLOR::GREEN;
    // The cast truncates towards zero: 29.9 shows as 29.
    m_stbRenderer.drawTextBdf(std::to_string(static_cast<int>(shown)) + " fps", {m_stbRenderer.width() / 2, 10}, style);
}

void UI::BankInfoWidget(int bank)
{
    const int32_t width = m_stbRenderer.width();
    const int32_t height = m_stbRenderer.height();
    // Eight squares with 5-pixel gaps fill the width. Example: a canvas 320 wide gives squares of
    // 35 at x 2, 42, 82 and onwards in steps of 40.
    const int32_t square = width / BANK_COUNT - 5;
    DrawStyle strip;
    strip.color = COLOR::BLACK;
    strip.isFilled = true;
    strip.strokeWidth = 0;
    m_stbRenderer.drawRectNEW({0, height - square - 10}, {width, square + 10}, strip);
    for (int i = 0; i < BANK_COUNT; ++i) {
        const bool current = i == bank;
        const glm::ivec2 pos(2 + i * (square + 5), height - square - 8);
        DrawStyle box;
        box.isFilled = current;
        box.strokeWidth = 2;
        m_stbRenderer.drawRectNEW(pos, {square, square}, box);
        BDF::TextStyle letter = BDF::TEXTSTYLE::MENU_ITEM;
        letter.color = current ? COLOR::BLACK : COLOR::WHITE;
        // Letters run from A; the current bank is drawn black on a filled square.
        m_stbRenderer.drawTextBdf(std::string(1, static_cast<char>('A' + i)), pos + glm::ivec2(4, 3), letter);
    }
}

void UI::HDMIIconWidget(int idx, glm::ivec2 pos)
{
    m_stbRenderer.drawImageNEW(m_hdmiIconBuffer, pos, DrawStyle{});
    BDF::TextStyle style = BDF::TEXTSTYLE::MENU_ITEM;
    style.align = CENTER;
    m_stbRenderer.drawTextBdf("HDMI Input " + std::to_string(idx), pos + glm::ivec2(80, 100), style);
}

void UI::ShaderIconWidget(std::string shaderName, glm::ivec2 pos)
{
    m_stbRenderer.drawImageNEW(m_previewBgBuffer, pos, DrawStyle{});
    shaderName = strhlpr::shortened(shaderName, 7);
    BDF::TextStyle style = BDF::TEXTSTYLE::MENU_ITEM;
    style.align = CENTER;
    m_stbRenderer.drawTextBdf(shaderName, pos + glm::ivec2(80, 100), style);
}

void UI::AnimationFrameWidget(const ImageBuffer& image, int& frameIndex, glm::ivec2 pos)
{
    constexpr int TILE = 160;
    constexpr int COLUMNS = 10;
    constexpr int FRAMES = 100;
    if (!image.isValid)
        return;
    // A caller's index outside the sheet starts over inside it instead of running away.
    const int frame = (frameIndex % FRAMES + FRAMES) % FRAMES;
    // Frame 37 is column 7, row 3, read from (1120, 480) on the sheet.
    m_stbRenderer.drawSubImage(image, pos, {frame % COLUMNS * TILE, frame / COLUMNS * TILE}, {TILE, TILE});
    frameIndex = (frame + 1) % FRAMES;
}

namespace {

// x on the 148-pixel timeline from 6; without a usable duration every mark sits at its start.
int timelineX(double t, double duration)
{
    // Example: t 5 in a duration of 20 gives x 6 plus 0.25 times 148, which is 43.
    double ratio = t / duration;
    // A duration that is zero, negative or NaN, or a NaN ratio, puts the mark at x 6; ratios
    // beyond 0 to 1 are held at the ends, x 6 and x 154.
    if (!(duration > 0.0) || std::isnan(ratio))
        ratio = 0.0;
    return static_cast<int>(6 + std::clamp(ratio, 0.0, 1.0) * 148);
}

} // namespace

void UI::PlaybackControlWidget(VideoInputConfig& videoInputConfig)
{
    VideoInputConfig& c = videoInputConfig;
    // A slot not played since start-up knows neither its rate nor its duration: its points do not
    // step then. The in point stays within 0 and the out point, whatever the out point holds.
    const double stepRate = std::isfinite(c.duration) && c.duration > 0.0 ? c.fps : 0.0;
    const double inPointMax = c.outPoint > 0.0 ? c.outPoint : 0.0;
    SetElementPosition({60, 138});
    TextColor(COLOR::PLANE_0);
    Label(strhlpr::secondsToSmpte(c.currentTime, c.fps));
    SetElementPosition({2, 184});
    TextColor(COLOR::PLANE_1);
    SpinBoxSeconds("", c.inPoint, 0.0, inPointMax, stepRate);
    SetElementPosition({110, 184});
    TextColor(COLOR::PLANE_2);
    // The out point's range starts at the in point and the in point's ends at the out point, so
    // these two boxes cannot move them past each other.
    SpinBoxSeconds("", c.outPoint, c.inPoint, c.duration, stepRate);
    // Later widgets return to the flowing cursor position.
    ResetElementPosition();

    m_stbRenderer.drawLineNEW({6, 168}, {154, 168}, DrawStyle{});
    const auto marker = [this](int x, Color color) {
        DrawStyle style;
        style.strokeWidth = 3;
        style.strokeColor = color;
        m_stbRenderer.drawLineNEW({x, 162}, {x, 174}, style);
    };
    marker(timelineX(c.inPoint, c.duration), COLOR::PLANE_1);
    marker(timelineX(c.outPoint, c.duration), COLOR::PLANE_2);
    const int head = timelineX(c.currentTime, c.duration);
    DrawStyle playHead;
    playHead.strokeWidth = 2;
    playHead.strokeColor = COLOR::PLANE_0;
    // A triangle pointing right, 6 pixels wide, centred on the timeline at y 168.
    m_stbRenderer.drawPolygonNEW({{head - 3, 174}, {head - 3, 162}, {head + 3, 168}}, playHead);
}

void UI::PlaneMixerWidget(const PlaneMixer2& planeMixer, int planeId, glm::ivec2 pos)
{
    // A plane without a colour or label has nothing to be shown in.
    if (planeId < 0 || planeId >= PLANE_COUNT)
        return;
    const Color color = PLANE_COLORS[planeId];
    BDF::TextStyle name = BDF::TEXTSTYLE::MENU_ITEM;
    name.font = &font_terminus_32n;
    name.align = CENTER;
    // Two buses side by side, 72 pixels apart, each in a 64-pixel frame of the plane's colour.
    for (int bus = 0; bus < 2; ++bus) {
        const glm::ivec2 origin = pos + glm::ivec2(72 * bus, 0);
        const PlaneMixer2::Bus& state = planeMixer.getBus(bus);
        DrawStyle frame;
        frame.strokeWidth = 2;
        frame.strokeColor = color;
        m_stbRenderer.drawRectNEW(origin, {64, 64}, frame);
        DrawStyle level = frame;
        level.color = color;
        level.isFilled = true;
        const float fade = std::isnan(state.fade) ? 0.0f : std::clamp(state.fade, 0.0f, 1.0f);
        // The negative height grows the level upward from 4 pixels above the frame's bottom.
        // Example: a fade of 0.5 fills 28 of the 56 pixels.
        m_stbRenderer.drawRectNEW(origin + glm::ivec2(4, 60), {56, -static_cast<int>(fade * 56)}, level);
        m_stbRenderer.drawTextBdf(mediaButtonNameFromSlotId(state.slotId), origin + glm::ivec2(32, 20), name);
    }
    // Drawn only when a label image exists for this plane index.
    if (static_cast<size_t>(planeId) < m_planeLabelsBuffer.size()) {
        DrawStyle centred;
        centred.anchorPoint = CENTER_CENTER;
        // Labels step 32 pixels up per plane: plane 0 at y 145, plane 3 at y 49.
        m_stbRenderer.drawImageNEW(m_planeLabelsBuffer[static_cast<size_t>(planeId)], {160, 145 - 32 * planeId}, centred);
    }
}

void UI::MediaslotAssignmentWidget(std::vector<int> mediaslotsPlane, int bank, glm::ivec2 pos)
{
    // Two rows of eight with a wider gap after every fourth square; the rows are shifted apart.
    static constexpr int X_OFFSETS[MEDIA_BUTTON_COUNT] = {-2, 22, 46, 70, 102, 126, 150, 174,
                                                          2,  26, 50, 74, 106, 130, 154, 178};
    // Entries beyond the 16 buttons of a bank are ignored.
    const size_t count = std::min(mediaslotsPlane.size(), static_cast<size_t>(MEDIA_BUTTON_COUNT));
    for (size_t i = 0; i < count; ++i) {
        const int plane = mediaslotsPlane[i];
        // A plane number outside 0 to 3 marks the slot unassigned: black with a white outline.
        const bool assigned = plane >= 0 && plane < PLANE_COUNT;
        DrawStyle square;
        square.isFilled = true;
        square.color = assigned ? PLANE_COLORS[plane] : COLOR::BLACK;
        square.strokeColor = assigned ? PLANE_COLORS[plane] : COLOR::WHITE;
        // The first eight squares form the top row, the rest sit 24 pixels lower.
        m_stbRenderer.drawRectNEW(pos + glm::ivec2(X_OFFSETS[i], i < 8 ? 0 : 24), {16, 16}, square);
    }
    BDF::TextStyle caption = BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED;
    caption.align = CENTER;
    m_stbRenderer.drawTextBdf("BANK", pos + glm::ivec2(-30, 8), caption);
    BDF::TextStyle letter = BDF::TEXTSTYLE::MENU_ITEM;
    letter.align = CENTER;
    m_stbRenderer.drawTextBdf(std::string(1, static_cast<char>('A' + bank)), pos + glm::ivec2(-30, 20), letter);
}

bool UI::savePNG(const std::string& filename)
{
    return m_stbRenderer.savePNG(filename);
}

namespace {

struct PlaneShape {
    std::vector<glm::vec2> points;
    int hdmiId = 0;
};

// The first of Up 0, Down 0, Up 1, Down 1 of the frame moves the corner by 0.01 in x or y.
void moveCorner(const UI& ui, glm::vec2& corner)
{
    if (ui.isValueChangeEventTriggered(ValueChangeEvent::Up, 0))
        corner.x += 0.01f;
    else if (ui.isValueChangeEventTriggered(ValueChangeEvent::Down, 0))
        corner.x -= 0.01f;
    else if (ui.isValueChangeEventTriggered(ValueChangeEvent::Up, 1))
        corner.y += 0.01f;
    else if (ui.isValueChangeEventTriggered(ValueChangeEvent::Down, 1))
        corner.y -= 0.01f;
}

// Plane corners, scales and translations come from the settings file and may be anything, NaN
// included; as canvas coordinates they are held within a range in which the line drawing and the
// sum of four corners stay within int.
int canvasCoordinate(double value)
{
    // Four coordinates of at most 2 to the 28th sum to 2 to the 30th, still inside int.
    constexpr double LIMIT = 1 << 28;
    if (std::isnan(value))
        return 0;
    // Infinities clamp to the limits; fractions truncate towards zero.
    return static_cast<int>(std::clamp(value, -LIMIT, LIMIT));
}

std::vector<glm::ivec2> truncated(const std::vector<glm::vec2>& points)
{
    std::vector<glm::ivec2> result;
    for (const glm::vec2& p : points)
        result.emplace_back(canvasCoordinate(p.x), canvasCoordinate(p.y));
    return result;
}

// Numbers of planes whose shapes lie close together are pushed apart in x, at most four times.
void separateCentroids(std::vector<glm::vec2>& centroids, const std::vector<bool>& present)
{
    // Every present pair closer than 16 pixels in x and 24 in y is pushed 9 pixels apart each way.
    // Example: x 100 and 105 become 91 and 114. Four passes bound the work when pushes keep making
    // new overlaps.
    for (int pass = 0; pass < 4; ++pass) {
        bool changed = false;
        for (size_t i = 0; i < centroids.size(); ++i) {
            for (size_t j = i + 1; j < centroids.size(); ++j) {
                if (!present[i] || !present[j])
                    continue;
                glm::vec2& a = centroids[i];
                glm::vec2& b = centroids[j];
                if (std::fabs(a.x - b.x) >= 16.0f || std::fabs(a.y - b.y) >= 24.0f)
                    continue;
                // Equal x pushes the first left and the second right.
                const float direction = b.x >= a.x ? 1.0f : -1.0f;
                a.x -= 9.0f * direction;
                b.x += 9.0f * direction;
                changed = true;
            }
        }
        if (!changed)
            break;
    }
}

} // namespace

void UI::PlanePreviewWidget(std::vector<PlaneSettings>& planes, int& selectedPlane, UI::PlanePreviewStyle style)
{
    // One colour per plane: a selection beyond them (or beyond the planes given) has nothing to show.
    if (selectedPlane < 0 || selectedPlane >= PLANE_COUNT || static_cast<size_t>(selectedPlane) >= planes.size())
        return;
    const bool small = style == PLANE_PREVIEW_SMALL;
    const float aspect = 16.0f / 9.0f;
    const auto width = static_cast<float>(m_stbRenderer.width());
    float bw = 0, bh = 0, cx = 0, x0 = 0, x1 = 0, cy = 0;
    if (small) {
        m_y = m_screenPaddingTop;
        // Small style: frames as high as a menu title box, placed towards the right edge of the
        // canvas.
        bh = static_cast<float>(BDF::TEXTSTYLE::MENU_TITLE.lineHeight + 8);
        bw = bh * aspect;
        cx = width - bw - 2 * 7 - 15;
        x0 = cx - bw / 1.75f - 7;
        x1 = cx + bw / 1.75f + 7;
    } else {
        m_y += 10;
        bw = width / 3;
        bh = bw / aspect;
        cx = width / 2;
        // Each frame centre sits bw/1.75 from cx, leaving a gap. Example: a canvas 320 wide gives
        // bw about 106.7, centres near 99 and 221, and a gap of about 15 pixels.
        x0 = cx - bw / 1.75f;
        x1 = cx + bw / 1.75f;
    }
    cy = static_cast<float>(m_y) + bh / 2;
    // Rounded only after cy is derived, so frames, shapes and ticks share whole-pixel centres.
    bw = std::round(bw);
    bh = std::round(bh);
    cy = std::round(cy);
    x0 = std::round(x0);
    x1 = std::round(x1);

    // 2. Shapes, in canvas points.
    std::vector<PlaneShape> shapes;
    for (const PlaneSettings& plane : planes) {
        PlaneShape shape;
        shape.hdmiId = plane.hdmiId;
        // Only hdmiId 0 or 1 gets points; a plane on any other output keeps an empty shape and is
        // neither drawn nor numbered.
        if (plane.hdmiId == 0 || plane.hdmiId == 1) {
            const float centre = plane.hdmiId == 0 ? x0 : x1;
            // With scale 1 and no translation a coordinate of 1 reaches the frame's edge;
            // translation moves by half-frames after scaling, and y is flipped because canvas y
            // grows downward.
            for (const glm::vec2& c : plane.coords)
                shape.points.emplace_back(c.x * (bw / 2) * plane.scale + centre + (bw / 2) * plane.translation.x,
                                          cy - (c.y * (bh / 2) * plane.scale + (bh / 2) * plane.translation.y));
        }
        shapes.push_back(std::move(shape));
    }

    // 3. The output frames.
    const glm::ivec2 frameSize(static_cast<int>(bw), static_cast<int>(bh));
    const glm::ivec2 frameCentres[2] = {{static_cast<int>(x0), static_cast<int>(cy)},
                                        {static_cast<int>(x1), static_cast<int>(cy)}};
    DrawStyle frame;
    frame.anchorPoint = CENTER_CENTER;
    for (const glm::ivec2& centre : frameCentres)
        m_stbRenderer.drawRectNEW(centre, frameSize, frame);

    // 4 to 6. Polygons, clipped to their output's frame.
    const float outsideOpacity = style == PLANE_PREVIEW_VERTICES ? 0.3f : 0.0f;
    const auto drawShape = [&](const PlaneShape& shape, Color color) {
        // Shapes with fewer than four points are skipped.
        if (shape.points.size() < 4)
            return;
        // Indexed by hdmiId, which is 0 or 1 here because only those shapes got points.
        m_stbRenderer.setBoundingBox(frameCentres[shape.hdmiId], glm::uvec2(frameSize), CENTER_CENTER, outsideOpacity);
        DrawStyle outline;
        outline.strokeWidth = 2;
        outline.strokeColor = color;
        m_stbRenderer.drawPolygonNEW(truncated(shape.points), outline);
    };
    // The small style shows only the selected plane.
    if (!small) {
        for (size_t i = 0; i < shapes.size(); ++i)
            if (static_cast<int>(i) != selectedPlane)
                drawShape(shapes[i], COLOR::GREY);
    }
    const Color selectedColor = PLANE_COLORS[selectedPlane];
    drawShape(shapes[static_cast<size_t>(selectedPlane)], selectedColor);
    m_stbRenderer.resetBoundingBox();

    // 7. Ticks beside the frames, plane 0 lowest.
    const int tickLength = small ? 10 : 15;
    // Ticks stack 5 pixels apart around cy. Example: four planes start at cy plus 10 and end at cy
    // minus 5.
    const int start = static_cast<int>(static_cast<float>(static_cast<int>(planes.size()) * 5 / 2) + cy);
    for (size_t i = 0; i < planes.size(); ++i) {
        const int y = start - 5 * static_cast<int>(i);
        DrawStyle tick;
        tick.strokeWidth = 2;
        tick.strokeColor = static_cast<int>(i) == selectedPlane ? selectedColor : COLOR::WHITE;
        if (planes[i].hdmiId == 0) {
            const int x = static_cast<int>(x0 - bw / 2 - 5);
            m_stbRenderer.drawLineNEW({x, y}, {x - tickLength, y}, tick);
        } else if (planes[i].hdmiId == 1) {
            const int x = static_cast<int>(x1 + bw / 2 + 5);
            m_stbRenderer.drawLineNEW({x, y}, {x + tickLength, y}, tick);
        }
    }

    // 8. Plane numbers.
    BDF::TextStyle number = BDF::TEXTSTYLE::MENU_ITEM;
    const int lineHeight = BDF::TEXTSTYLE::MENU_ITEM.lineHeight;
    if (small) {
        const std::string text = std::to_string(selectedPlane + 1);
        number.color = selectedColor;
        const int textWidth = m_stbRenderer.getTextWidth(text, number);
        m_stbRenderer.drawTextBdf(
            text, {static_cast<int>(cx - static_cast<float>(textWidth / 4)), static_cast<int>(cy - static_cast<float>(lineHeight / 2))},
            number);
    } else {
        std::vector<glm::vec2> centroids;
        std::vector<bool> present;
        for (const PlaneShape& shape : shapes) {
            glm::vec2 sum(0.0f);
            for (const glm::vec2& p : shape.points)
                sum += p;
            present.push_back(!shape.points.empty());
            // The mean of the points; an empty shape is marked absent and keeps a zero centroid.
            centroids.push_back(shape.points.empty() ? sum : sum / static_cast<float>(shape.points.size()));
        }
        separateCentroids(centroids, present);
        for (size_t i = 0; i < shapes.size(); ++i) {
            if (!present[i])
                continue;
            const bool selected = static_cast<int>(i) == selectedPlane;
            number.color = selected ? selectedColor : COLOR::GREY;
            m_stbRenderer.drawTextBdf(std::to_string(i + 1),
                                      {canvasCoordinate(centroids[i].x),
                                       canvasCoordinate(centroids[i].y - static_cast<float>(lineHeight) / 1.75f)},
                                      number);
        }
    }

    // 9. Corner editing, one list element per corner while in view.
    if (style != PLANE_PREVIEW_VERTICES || !isListOpen())
        return;
    // The focus's index counted from this widget's first entry.
    const int k = *m_list.focused.idxPtr - CurrentListSize();
    if (!BeginListElement(static_cast<int>(bh))) {
        EndListElement(1);
        return;
    }
    std::vector<glm::vec2>& coords = planes[static_cast<size_t>(selectedPlane)].coords;
    // k 0 edits the last corner: with four corners k 0 to 3 select corners 3 down to 0.
    const int corner = static_cast<int>(coords.size()) - 1 - k;
    if (k >= 0 && k < static_cast<int>(planes.size()) && coords.size() > 1 && corner >= 0)
        moveCorner(*this, coords[static_cast<size_t>(corner)]);
    // Counts four indexes, one per corner, though only one element of height bh is drawn.
    EndListElement(4);
}

void UI::PlanePreviewWidget2(std::vector<PlaneSettings>& planes, std::vector<ScreenOptions>& screens,
                             int& selectedPlane, UI::PlanePreviewStyle style)
{
    if (selectedPlane < 0 || selectedPlane >= PLANE_COUNT || static_cast<size_t>(selectedPlane) >= planes.size() ||
        screens.size() < 2)
        return;
    const int width = m_stbRenderer.width();
    const int height = m_stbRenderer.height();
    const glm::ivec2 centres[2] = {{width / 2 - width / 5, static_cast<int>(height / 2.5)},
                                   {width / 2 + width / 5, static_cast<int>(height / 2.5)}};
    // Frames are scaled so that the largest side of either output spans a third of the canvas
    // width.
    const int largest = std::max({screens[0].res.x, screens[0].res.y, screens[1].res.x, screens[1].res.y});
    // No output with a size: nothing to scale the frames by.
    if (largest <= 0)
        return;
    const int64_t span = width / 3;

    // 2. The corner the list's focus selects, when the list reaches this widget.
    PlaneSettings& selected = planes[static_cast<size_t>(selectedPlane)];
    const int cornerCount = static_cast<int>(selected.coords.size());
    int corner = -1;
    if (isListOpen()) {
        const int k = *m_list.focused.idxPtr - CurrentListSize();
        if (k >= 0 && k < cornerCount)
            corner = cornerCount - 1 - k;
    }

    const Color selectedColor = PLANE_COLORS[selectedPlane];
    for (int i = 0; i < 2; ++i) {
        const ScreenOptions& screen = screens[static_cast<size_t>(i)];
        // Integer arithmetic: the largest side is exactly the span, without rounding below it.
        const glm::ivec2 frameSize(static_cast<int>(std::max(screen.res.x, 0) * span / largest),
                                   static_cast<int>(std::max(screen.res.y, 0) * span / largest));
        // This output's frame and shapes are drawn turned by its orientation about its centre; the
        // label and gizmo positions go through rotatePoint.
        m_stbRenderer.setRotation(screen.orientation, centres[i]);
        DrawStyle frame;
        frame.anchorPoint = CENTER_CENTER;
        m_stbRenderer.drawRectNEW(centres[i], frameSize, frame);
        if (frameSize.x <= 0 || frameSize.y <= 0)
            continue;

        const double w = frameSize.x;
        const double h = frameSize.y;
        const bool portrait = screen.res.x < screen.res.y;
        const bool turned = screen.orientation == SR_Rotate_90 || screen.orientation == SR_Rotate_270;
        double fx = w;
        double fy = w / h;
        // In the plain case y is scaled by fx/fy, which equals h, so a coordinate of 1 reaches
        // half the frame in both directions.
        if (portrait != turned) {
            fy = h / w;
            fx = turned ? fy * h : w;
        }
        const auto shapeOf = [&](const PlaneSettings& plane) {
            std::vector<glm::ivec2> points;
            for (const glm::vec2& c : plane.coords) {
                // Translation is added before scaling here, whereas PlanePreviewWidget applies it
                // after.
                const glm::vec2 moved = (c + plane.translation) * plane.scale;
                points.emplace_back(centres[i].x + canvasCoordinate(static_cast<double>(moved.x) / 2 * fx),
                                    centres[i].y - canvasCoordinate(static_cast<double>(moved.y) / 2 * fx / fy));
            }
            return points;
        };
        DrawStyle outline;
        outline.strokeWidth = 2;
        outline.strokeColor = COLOR::GREY;
        for (size_t j = 0; j < planes.size(); ++j) {
            if (planes[j].hdmiId != i || static_cast<int>(j) == selectedPlane)
                continue;
            const std::vector<glm::ivec2> points = shapeOf(planes[j]);
            if (points.size() >= 4)
                m_stbRenderer.drawPolygonNEW(points, outline);
        }
        if (selected.hdmiId != i)
            continue;
        const std::vector<glm::ivec2> points = shapeOf(selected);
        outline.strokeColor = selectedColor;
        if (points.size() >= 4)
            m_stbRenderer.drawPolygonNEW(points, outline);
        glm::ivec2 sum(0);
        for (const glm::ivec2& p : points)
            sum += p;
        DrawStyle centred;
        centred.anchorPoint = CENTER_CENTER;
        if (static_cast<size_t>(selectedPlane) < m_planeLabelsBuffer.size())
            m_stbRenderer.drawImageNEW(m_planeLabelsBuffer[static_cast<size_t>(selectedPlane)],
                                       m_stbRenderer.rotatePoint(sum / 4), centred);
        if (style == PLANE_PREVIEW_VERTICES && corner >= 0)
            m_stbRenderer.drawImageNEW(m_gizmoImageBuffer,
                                       m_stbRenderer.rotatePoint(points[static_cast<size_t>(corner)]), centred);
    }
    m_stbRenderer.resetRotation();

    // 5. One list element standing for the four corners, 3 down to 0.
    if (style != PLANE_PREVIEW_VERTICES || !isListOpen())
        return;
    // corner comes from the focus index, not from this call's result, so the corner is edited
    // whether or not the element is in view.
    BeginListElement(106);
    if (corner >= 0)
        moveCorner(*this, selected.coords[static_cast<size_t>(corner)]);
    EndListElement(4);
}
