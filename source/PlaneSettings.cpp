/*
 * Puts a plane's corner mapping, output and transform, or its opacity and blend mode, back to the
 * defaults the struct starts with.
 */
#include "PlaneSettings.h"

void PlaneSettings::resetMapping()
{
    coords = defaultCoords();
    rotation = 0;
    scale = 1.0f;
    scaleXY = {1.0f, 1.0f};
    translation = {0.0f, 0.0f};
    hdmiId = 0;
}

void PlaneSettings::resetBlending()
{
    opacity = 1.0f;
    blendMode = BM_Alpha;
}
