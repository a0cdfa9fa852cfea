#version 300 es
// Reads one column of the decoder's NV12 column layout: an R8 texture 128 texels wide whose
// first h rows are luma and whose last h / 2 rows hold the chroma pairs U, V interleaved.
// Decoded rows arrive top row first, so the picture is flipped here.
precision highp float;
precision highp int;

in vec2 texCoord;
out vec4 fragColor;

uniform sampler2D inputTexture;
// (Y, Cb, Cr, 1) as read to RGB, by the matrix and range of the picture.
uniform mat4 yuvToRgb;

void main()
{
    ivec2 size = textureSize(inputTexture, 0);
    int h = (size.y * 2) / 3;
    int x = clamp(int(texCoord.x * float(size.x)), 0, size.x - 1);
    int y = clamp(int((1.0 - texCoord.y) * float(h)), 0, h - 1);
    int chromaX = (x / 2) * 2;
    int chromaY = h + y / 2;
    float luma = texelFetch(inputTexture, ivec2(x, y), 0).r;
    float u = texelFetch(inputTexture, ivec2(chromaX, chromaY), 0).r;
    float v = texelFetch(inputTexture, ivec2(chromaX + 1, chromaY), 0).r;
    vec3 rgb = (yuvToRgb * vec4(luma, u, v, 1.0)).rgb;
    fragColor = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
