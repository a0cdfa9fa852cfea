#version 300 es
// The vertex stage of every player program and of every generative shader.
//
// Contract shared by all shader sources of the system:
// - Every stage, and every generative or effect file, is GLSL ES 3.00: "#version 300 es".
// - Attributes: in_Position at location 0, in_TexCoord at location 1 (bound by the loader).
// - This stage hands on one varying, texCoord: (0, 0) at the lower left of the picture and
//   (1, 1) at the upper right. A player's framebuffer stores its bottom row first, as GL does,
//   so nothing that samples a player's picture flips it.
// - Only sources whose rows arrive top row first (decoded video, captured frames uploaded from
//   memory) are flipped, once, by their own player's fragment stage: v = 1.0 - texCoord.y.
// - A player's framebuffer is always 1920 x 1080, so generative shaders may take 16:9 as their
//   aspect ratio.

in vec2 in_Position;
in vec2 in_TexCoord;

out vec2 texCoord;

void main()
{
    texCoord = in_TexCoord;
    gl_Position = vec4(in_Position, 0.0, 1.0);
}
