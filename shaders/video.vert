#version 300 es
// One column ("strip") of a decoded picture. The quad covers the whole clip space; this stage
// squeezes it into column stripId, stripWidthNDC wide (only stripScale of it for the last,
// partly filled column), then places the picture with transform (16:9 fit and rotation).

in vec2 in_Position;
in vec2 in_TexCoord;

uniform mat4 transform;
uniform float stripWidthNDC;
uniform float stripScale;
uniform int stripId;

// x: 0 to 1 across the picture part of the column; y: 0 at the bottom row, 1 at the top.
out vec2 texCoord;

void main()
{
    float left = -1.0 + float(stripId) * stripWidthNDC;
    float x = left + (in_Position.x * 0.5 + 0.5) * stripWidthNDC * stripScale;
    gl_Position = transform * vec4(x, in_Position.y, 0.0, 1.0);
    texCoord = vec2(in_TexCoord.x * stripScale, in_TexCoord.y);
}
