#include "DrawMeter.h"

#include "FinishingDrawMeter.h"
#include "TimerQueryDrawMeter.h"

#include <GLES3/gl3.h>

std::unique_ptr<DrawMeter> DrawMeter::forCurrentContext()
{
    // The software renderer's timer queries time its draws in wall time, which other work stretches.
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (FinishingDrawMeter::isSoftwareRenderer(renderer) || !TimerQueryDrawMeter::isOffered())
        return std::make_unique<FinishingDrawMeter>();
    return std::make_unique<TimerQueryDrawMeter>();
}
