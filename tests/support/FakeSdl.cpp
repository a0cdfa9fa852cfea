#include "support/FakeSdl.h"

bool FakeSdl::init(uint32_t subsystems)
{
    initCalls.push_back(subsystems);
    return (subsystems & INIT_VIDEO) ? videoStarts : headlessStarts;
}

uint64_t FakeSdl::getTicks()
{
    if (onTicks)
        onTicks();
    ticks += ticksPerRead;
    return ticks;
}

void FakeSdl::delay(uint32_t milliseconds)
{
    delays.push_back(milliseconds);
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
