// Inverts the plane's colours by the chosen amount.
uniform float amount; // {"name": "Amount", "default": 1.0, "min": 0.0, "max": 1.0, "step": 0.05, "group": "Invert"}

void extMain(inout vec4 color, vec2 coord)
{
    color.rgb = mix(color.rgb, 1.0 - color.rgb, amount);
}
