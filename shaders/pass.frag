#version 300 es
// Draws one input texture unchanged over the player's framebuffer; the fragment half of the
// pair every player can draw with (see pass.vert for the shared contract). Its input is a
// picture GL rendered, bottom row first, so it is not flipped.
precision highp float;

in vec2 texCoord;
out vec4 fragColor;

uniform sampler2D inputTexture;

void main()
{
    fragColor = texture(inputTexture, texCoord);
}
