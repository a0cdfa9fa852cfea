#version 300 es
// A grid of cells that light up in a rolling pattern; the grid size is a two-integer parameter.
precision highp float;

in vec2 texCoord;
out vec4 fragColor;

uniform float iTime;
uniform ivec2 grid; // {"name": "Grid", "default": [16, 9], "min": [1, 1], "max": [64, 36], "step": [1, 1], "group": "Shape"}
uniform float gap; // {"name": "Gap", "default": 0.1, "min": 0.0, "max": 0.45, "step": 0.01, "group": "Shape"}
uniform float tempo; // {"name": "Tempo", "default": 1.0, "min": 0.0, "max": 8.0, "step": 0.1, "group": "Motion"}
uniform vec2 hue; // {"name": "Hues", "default": [0.55, 0.95], "min": [0.0, 0.0], "max": [1.0, 1.0], "step": [0.01, 0.01], "group": "Colour"}

vec3 hueColour(float h)
{
    return clamp(abs(mod(h * 6.0 + vec3(0.0, 4.0, 2.0), 6.0) - 3.0) - 1.0, 0.0, 1.0);
}

void main()
{
    vec2 cells = vec2(max(grid, ivec2(1)));
    vec2 cell = floor(texCoord * cells);
    vec2 inside = fract(texCoord * cells);
    float lit = 0.5 + 0.5 * sin(iTime * tempo * 3.0 - (cell.x + cell.y) * 0.6);
    float edge = step(gap * 0.5, inside.x) * step(gap * 0.5, inside.y)
        * step(inside.x, 1.0 - gap * 0.5) * step(inside.y, 1.0 - gap * 0.5);
    vec3 colour = mix(hueColour(hue.x), hueColour(hue.y), lit) * lit * edge;
    fragColor = vec4(colour, 1.0);
}
