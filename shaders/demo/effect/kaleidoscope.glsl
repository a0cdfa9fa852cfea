// Folds the picture into mirrored segments around the centre, slowly turning.
uniform int segments; // {"name": "Segments", "default": 6, "min": 2, "max": 24, "step": 1, "group": "Kaleidoscope"}
uniform float spin; // {"name": "Spin", "default": 0.1, "min": -1.0, "max": 1.0, "step": 0.02, "group": "Kaleidoscope"}

void extMain(inout vec4 color, vec2 coord)
{
    vec2 p = coord - 0.5;
    float slice = 6.2831853 / float(max(segments, 2));
    float angle = atan(p.y, p.x) + iTime * spin;
    angle = mod(angle, slice);
    angle = min(angle, slice - angle);
    color = planeColor(vec2(cos(angle), sin(angle)) * length(p) + 0.5);
}
