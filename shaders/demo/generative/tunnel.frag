#version 300 es
// Rings rushing towards the viewer, with a twist that follows the third analog input.
precision highp float;

in vec2 texCoord;
out vec4 fragColor;

uniform float iTime;
uniform float analog2;
uniform float speed; // {"name": "Speed", "default": 0.6, "min": 0.0, "max": 3.0, "step": 0.05, "group": "Motion"}
uniform int rings; // {"name": "Rings", "default": 12, "min": 1, "max": 48, "step": 1, "group": "Shape"}
uniform float twist; // {"name": "Twist", "default": 0.5, "min": -2.0, "max": 2.0, "step": 0.05, "group": "Shape"}
uniform vec2 centre; // {"name": "Centre", "default": [0.0, 0.0], "min": [-0.5, -0.5], "max": [0.5, 0.5], "step": [0.02, 0.02], "group": "Shape"}

void main()
{
    vec2 p = (texCoord - 0.5) * vec2(16.0 / 9.0, 1.0) - centre;
    float radius = max(length(p), 1e-3);
    float angle = atan(p.y, p.x);
    float depth = 1.0 / radius + iTime * speed;
    float band = fract(depth * float(rings) * 0.1);
    float spokes = 0.5 + 0.5 * cos(angle * 6.0 + depth * (twist + analog2 * 2.0) * 4.0);
    vec3 colour = mix(vec3(0.05, 0.1, 0.3), vec3(1.0, 0.4, 0.1), smoothstep(0.4, 0.6, band) * spokes);
    fragColor = vec4(colour * smoothstep(0.0, 0.25, radius), 1.0);
}
