// Pulls the red and blue channels apart; the fourth analog input widens the split.
uniform vec2 shift; // {"name": "Shift", "default": [0.01, 0.0], "min": [-0.1, -0.1], "max": [0.1, 0.1], "step": [0.002, 0.002], "group": "RGB shift"}

void extMain(inout vec4 color, vec2 coord)
{
    vec2 offset = shift * (1.0 + analog3 * 4.0);
    color.r = planeColor(coord + offset).r;
    color.b = planeColor(coord - offset).b;
}
