#version 300 es
// A USB capture device's YUYV frames, imported as a half-width ARGB8888 image: each texel
// holds two pixels, its bytes Y0, U, Y1, V read as b, g, r, a. The rows arrive top row first,
// so the picture is flipped once here (see pass.vert). Colours are BT.601 limited range.
precision highp float;

in vec2 texCoord;
out vec4 fragColor;

uniform sampler2D inputTexture;

vec3 yuvToRgb(float y, float u, float v)
{
    float luma = 1.164383 * (y - 16.0 / 255.0);
    u -= 0.5;
    v -= 0.5;
    return clamp(vec3(luma + 1.596027 * v, luma - 0.391762 * u - 0.812968 * v, luma + 2.017232 * u), 0.0, 1.0);
}

void main()
{
    vec2 uv = vec2(texCoord.x, 1.0 - texCoord.y);
    vec4 texel = texture(inputTexture, uv);
    float pixel = floor(uv.x * float(textureSize(inputTexture, 0).x) * 2.0);
    float y = mod(pixel, 2.0) < 1.0 ? texel.b : texel.r;
    fragColor = vec4(yuvToRgb(y, texel.g, texel.a), 1.0);
}
