#version 300 es
// Fragment stage of the plane program: the two crossfade buses mixed by their levels, the
// plane's effect, the plane's built-in adjustments, then the blend mode's colour and alpha with
// the plane's opacity.
//
// Contract for effect files (injected in place of the first marker below):
// - An effect file defines
//       void extMain(inout vec4 color, vec2 coord)
//   which receives the crossfaded picture's colour at coord (0..1, lower left first) and may
//   change it. It may call planeColor(someCoord) to read the crossfaded picture elsewhere
//   (blurs, displacement, kaleidoscopes) and use iTime and analog0 to analog3.
// - An effect file declares its own parameters as uniforms of type int, float, vec2 or ivec2,
//   one per line, optionally annotated behind "//" with a JSON object of "name", "default",
//   "min", "max", "step" and "group". Its own names must not begin with "plane" nor repeat the
//   other uniforms and functions below, and it must not contain "#version" (its text is
//   inserted into this one).
precision highp float;

in vec3 texCoordQ;
out vec4 fragColor;

uniform sampler2D inputTexture0;
uniform sampler2D inputTexture1;
uniform int isTex0Valid;
uniform int isTex1Valid;
uniform float mixValue;
uniform float fade0;
uniform float fade1;
uniform float iTime;
uniform float analog0;
uniform float analog1;
uniform float analog2;
uniform float analog3;
uniform float opacity;
uniform int isMultiplication;
uniform int isAdd;

// Built-in adjustments of every plane, in two groups of the FX page. Each is neutral at 0, which
// is also the value of a uniform never set, and is skipped there, so that a plane left alone draws
// exactly as it would without them.
uniform float planeBrightness; // {"name": "Brightness", "default": 0.0, "min": -1.0, "max": 1.0, "step": 0.02, "group": "Colour"}
uniform float planeContrast; // {"name": "Contrast", "default": 0.0, "min": -1.0, "max": 1.0, "step": 0.05, "group": "Colour"}
uniform float planeSaturation; // {"name": "Saturation", "default": 0.0, "min": -1.0, "max": 1.0, "step": 0.05, "group": "Colour"}
uniform float planeHue; // {"name": "Hue", "default": 0.0, "min": -180.0, "max": 180.0, "step": 5.0, "group": "Colour"}
uniform float planeKeyLevel; // {"name": "Level", "default": 0.0, "min": 0.0, "max": 1.0, "step": 0.02, "group": "Luma Key"}
uniform float planeKeySoftness; // {"name": "Softness", "default": 0.0, "min": 0.0, "max": 1.0, "step": 0.02, "group": "Luma Key"}

const vec3 PLANE_LUMA = vec3(0.2126, 0.7152, 0.0722);

vec4 premultiplied(vec4 color)
{
    return vec4(color.rgb * color.a, color.a);
}

// The crossfaded picture at coord: the valid buses mixed by their levels, with the summed
// levels as alpha, so that a plane fading in beside an empty bus also fades in over the planes
// below. The colour is not premultiplied.
vec4 planeColor(vec2 coord)
{
    vec4 sum = vec4(0.0);
    if (isTex0Valid != 0)
        sum += premultiplied(texture(inputTexture0, coord)) * fade0;
    if (isTex1Valid != 0)
        sum += premultiplied(texture(inputTexture1, coord)) * fade1;
    if (sum.a > 0.0)
        sum.rgb /= sum.a;
    return clamp(sum, 0.0, 1.0);
}

// A turn about the grey axis keeps each colour's lightness and moves its hue.
vec3 planeHueTurned(vec3 rgb, float degrees)
{
    const vec3 GREY_AXIS = vec3(0.57735027);
    float angle = radians(degrees);
    return rgb * cos(angle) + cross(GREY_AXIS, rgb) * sin(angle) +
           GREY_AXIS * dot(GREY_AXIS, rgb) * (1.0 - cos(angle));
}

vec3 planeAdjusted(vec3 rgb)
{
    rgb = (rgb - 0.5) * (1.0 + planeContrast) + 0.5 + planeBrightness;
    rgb = mix(vec3(dot(rgb, PLANE_LUMA)), rgb, 1.0 + planeSaturation);
    if (planeHue != 0.0)
        rgb = planeHueTurned(rgb, planeHue);
    return clamp(rgb, 0.0, 1.0);
}

// Keeps what is at least as light as the level; the softness fades out what lies that much below.
float planeLumaKeyed(vec3 rgb)
{
    return clamp((dot(rgb, PLANE_LUMA) - planeKeyLevel) / max(planeKeySoftness, 0.001) + 1.0, 0.0, 1.0);
}

//###EXT_MAIN_DEF###

void main()
{
    vec2 coord = texCoordQ.xy / texCoordQ.z;
    vec4 color = planeColor(coord);

    //###EXT_MAIN_USE###

    if (planeBrightness != 0.0 || planeContrast != 0.0 || planeSaturation != 0.0 || planeHue != 0.0)
        color.rgb = planeAdjusted(color.rgb);
    if (planeKeyLevel > 0.0)
        color.a *= planeLumaKeyed(color.rgb);

    float coverage = clamp(color.a * opacity, 0.0, 1.0);
    if (isMultiplication != 0) {
        // Blended as destination * source: uncovered parts multiply by white.
        fragColor = vec4(mix(vec3(1.0), color.rgb, coverage), 1.0);
    } else if (isAdd != 0) {
        // Blended as destination + source: uncovered parts add black.
        fragColor = vec4(color.rgb * coverage, coverage);
    } else {
        fragColor = vec4(color.rgb, coverage);
    }
}
