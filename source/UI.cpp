#include "UI.h"

#include <algorithm>

ImageBuffer UI::m_gizmoImageBuffer("media/gizmo.png");
ImageBuffer UI::m_hdmiIconBuffer("media/hdmi-input.png");
ImageBuffer UI::m_previewBgBuffer("media/shader-input.png");
std::vector<ImageBuffer> UI::m_planeLabelsBuffer;

UI::UI(StbRenderer& stbRenderer, EventBus& eventBus, Clock clock)
    : m_stbRenderer(stbRenderer), m_eventBus(eventBus), m_clock(std::move(clock))
{
    m_eventBus.subscribe<MediaSlotEvent>([this](const MediaSlotEvent& event) { mediaSlotEvents.push_back(event); });
    m_eventBus.subscribe<EditModeEvent>([this](const EditModeEvent& event) { editModeEvents.push_back(event); });
    m_eventBus.subscribe<NavigationEvent>([this](const NavigationEvent& event) { navigationEvents.push_back(event); });
    m_eventBus.subscribe<ValueChangeEvent>(
        [this](const ValueChangeEvent& event) { valueChangeEvents.push_back(event); });
    m_eventBus.subscribe<BankChangeEvent>([this](const BankChangeEvent& event) { bankChangeEvents.push_back(event); });
    for (const char* path : {"media/plane-1.png", "media/plane-2.png", "media/plane-3.png", "media/plane-4.png"})
        m_planeLabelsBuffer.emplace_back(path);
}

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

bool UI::isBankChangeEventTriggered(int& bankId) const
{
    if (bankChangeEvents.empty())
        return false;
    bankId = bankChangeEvents.back().bankId;
    return true;
}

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
    if (m_clearFrame)
        m_stbRenderer.clear();
    m_list.focused.idxPtr = nullptr;
    m_list.current.isFocused = false;
    NewLine();
    m_y = m_screenPaddingTop;
    m_stbRenderer.resetRotation();
}

void UI::EndFrame()
{
    valueChangeEvents.clear();
    navigationEvents.clear();
    bankChangeEvents.clear();
    mediaSlotEvents.clear();
    editModeEvents.clear();
}

int64_t UI::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock().time_since_epoch()).count();
}

void UI::StartOverlay(std::function<void()> overlay)
{
    m_overlay = std::move(overlay);
    m_overlayStartTimeMs = nowMs();
}

void UI::ShowOverlay()
{
    if (nowMs() >= m_overlayStartTimeMs + m_overlayDurationMs)
        StopOverlay();
    if (m_overlay)
        m_overlay();
}

void UI::StopOverlay()
{
    m_overlay = nullptr;
}

void UI::BeginList(int* focusedIdxPtr)
{
    if (!focusedIdxPtr)
        return;
    List& list = m_list;
    list.focused.idxPtr = focusedIdxPtr;
    list.size = 0;
    list.current.idx = 0;
    list.height = m_stbRenderer.height() - m_y;
    if (focusedIdxPtr == list.focused.idxPtrOld) {
        // One step towards an edge scrolls by the height of the element that was focused.
        const int32_t move = *focusedIdxPtr - list.focused.previousIdx;
        if (move == 1 && list.focused.position > (list.height / 3) * 2)
            list.offset -= list.focused.height;
        else if (move == -1 && list.focused.position < list.height / 3)
            list.offset += list.focused.height;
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
    if (focus >= m_list.size)
        focus = m_list.size - 1;
    m_list.focused.idxPtrOld = m_list.focused.idxPtr;
}

bool UI::BeginListElement(int elementHeight)
{
    if (!isListOpen())
        return false;
    List& list = m_list;
    list.current.height = elementHeight;
    if (list.current.position < -list.overscan || list.current.position > list.height + list.overscan)
        return false;
    list.current.isFocused = list.current.idx == *list.focused.idxPtr;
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
    list.current.position += list.current.height;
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
    if (isListOpen() && *m_list.focused.idxPtr + 1 < m_list.size)
        ++*m_list.focused.idxPtr;
}

void UI::FocusPreviousElement()
{
    if (isListOpen() && *m_list.focused.idxPtr > 0)
        --*m_list.focused.idxPtr;
}

void UI::PushTranslate(int x, int y)
{
    m_translateStack.emplace_back(static_cast<float>(m_x), static_cast<float>(m_y));
    m_x += x;
    m_y += y;
}

void UI::PopTranslate()
{
    if (m_translateStack.empty())
        return;
    m_x = static_cast<int32_t>(m_translateStack.back().x);
    m_y = static_cast<int32_t>(m_translateStack.back().y);
    m_translateStack.pop_back();
}

void UI::Spacer(float value)
{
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
        m_stbRenderer.drawRectNEW(position - glm::ivec2(0, 1), {width, lineHeight}, bar);
        m_currentTextStyle.color = COLOR::BLACK;
    }
    m_stbRenderer.drawTextBdf(label, position, m_currentTextStyle);
    m_currentTextStyle.color = textColor;
    return isFocused;
}

void UI::Label(const std::string& label)
{
    if (m_currentTextStyle.align == CENTER)
        m_x = m_stbRenderer.width() / 2;
    m_stbRenderer.drawTextBdf(label, elementPosition(), m_currentTextStyle);
    if (m_stbRenderer.isEnabled())
        m_y += m_currentTextStyle.lineHeight + m_textPaddingBottom;
}

void UI::Image(const ImageBuffer& imageBuffer, glm::ivec2 pos)
{
    m_stbRenderer.drawSubImage(imageBuffer, pos, {0, 0},
                               glm::uvec2(std::max(imageBuffer.width, 0), std::max(imageBuffer.height, 0)));
}
