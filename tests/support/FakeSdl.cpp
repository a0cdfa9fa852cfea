/*
 * A scripted SDL for tests whose state is kept in public fields that tests set and inspect
 * directly. The clock moves only through getTicks, by ticksPerRead, and through delay. init
 * succeeds or fails depending on whether video was asked for. Events come out of pendingEvents in
 * order. Displays are indexed by their position in displays. Windows are distinct addresses inside
 * a small private array.
 */
#include "support/FakeSdl.h"

bool FakeSdl::init(uint32_t subsystems)
{
    initCalls.push_back(subsystems);
    // Starting with video uses videoStarts; any other mix of subsystems uses headlessStarts.
    return (subsystems & INIT_VIDEO) ? videoStarts : headlessStarts;
}

uint64_t FakeSdl::getTicks()
{
    // The hook runs before the clock moves: with ticksPerRead 16 and ticks 0, successive reads
    // return 16, then 32.
    if (onTicks)
        onTicks();
    ticks += ticksPerRead;
    return ticks;
}

void FakeSdl::delay(uint32_t milliseconds)
{
    delays.push_back(milliseconds);
    // Delays move the clock, so a loop that waits makes time pass without real sleeping.
    ticks += milliseconds;
}

bool FakeSdl::pollEvent(SDL_Event& event)
{
    if (pendingEvents.empty())
        return false;
    event = pendingEvents.front();
    pendingEvents.erase(pendingEvents.begin());
    return true;
}

std::vector<int> FakeSdl::getDisplays()
{
    std::vector<int> ids;
    // Ids are simply the indexes into displays: 0 up to its size minus one.
    for (size_t i = 0; i < displays.size(); ++i)
        ids.push_back(static_cast<int>(i));
    return ids;
}

std::string FakeSdl::getDisplayName(int displayId)
{
    // at() throws for an id that has no display.
    return displays.at(static_cast<size_t>(displayId)).name;
}

bool FakeSdl::getCurrentDisplayMode(int displayId, platform::DisplayMode& mode)
{
    const FakeDisplay& display = displays.at(static_cast<size_t>(displayId));
    if (!display.currentMode)
        return false;
    mode = *display.currentMode;
    return true;
}

std::vector<platform::DisplayMode> FakeSdl::getFullscreenDisplayModes(int displayId)
{
    return displays.at(static_cast<size_t>(displayId)).modes;
}

platform::PropertiesId FakeSdl::createProperties()
{
    // Turning propertiesCreated off makes creation return 0, which is how failure is shown here.
    return propertiesCreated ? platform::Sdl::createProperties() : 0;
}

SDL_Window* FakeSdl::createWindowWithProperties(platform::PropertiesId properties)
{
    const platform::PropertySet* set = getProperties(properties);
    // A request with no property set is recorded as an empty set.
    windowRequests.push_back(set ? *set : platform::PropertySet{});
    if (static_cast<int>(createdWindows.size()) >= windowsThatOpen ||
        createdWindows.size() >= sizeof(m_windowHandles))
        return nullptr;
    // Each window is the address of a different byte of m_windowHandles, so at most 16 windows can
    // be made and each can be told apart by pointer.
    SDL_Window* window = reinterpret_cast<SDL_Window*>(&m_windowHandles[createdWindows.size()]);
    createdWindows.push_back(window);
    return window;
}

bool FakeSdl::glSwapWindow(SDL_Window* window)
{
    swappedWindows.push_back(window);
    return true;
}
