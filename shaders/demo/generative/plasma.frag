#version 300 es
// Colour plasma: sine fields moving with time, tinted by the first two analog inputs.
precision highp float;

in vec2 texCoord;
out vec4 fragColor;

uniform float iTime;
uniform float analog0;
uniform float analog1;
uniform float speed; // {"name": "Speed", "default": 1.0, "min": 0.0, "max": 4.0, "step": 0.05, "group": "Motion"}
uniform float zoom; // {"name": "Zoom", "default": 3.0, "min": 0.5, "max": 12.0, "step": 0.25, "group": "Motion"}
uniform vec2 drift; // {"name": "Drift", "default": [0.2, 0.1], "min": [-1.0, -1.0], "max": [1.0, 1.0], "step": [0.05, 0.05], "group": "Motion"}
uniform float saturation; // {"name": "Saturation", "default": 0.8, "min": 0.0, "max": 1.0, "step": 0.05, "group": "Colour"}

void main()
{
    float t = iTime * speed;
    vec2 p = (texCoord - 0.5) * vec2(16.0 / 9.0, 1.0) * zoom + drift * t;
    float v = sin(p.x + t) + sin(p.y * 1.3 - t * 0.7) + sin(length(p) * 1.7 + t * 1.1)
        + sin((p.x + p.y) * 0.8 + t * 0.5);
    vec3 colour = 0.5 + 0.5 * cos(v * 1.6 + vec3(0.0, 2.1, 4.2) + vec3(analog0, analog1, 0.0) * 6.2832);
    float grey = dot(colour, vec3(0.299, 0.587, 0.114));
    fragColor = vec4(mix(vec3(grey), colour, saturation), 1.0);
}
