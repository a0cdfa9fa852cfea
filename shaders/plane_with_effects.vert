#version 300 es
// Vertex stage of the plane program. The plane renderer feeds the four corners in normalised
// device coordinates (location 0) and projective texture coordinates (u, v, q) (location 1);
// the fragment stage divides by q after interpolation, which keeps a picture on a free
// quadrilateral free of a seam along the triangles' shared diagonal.

in vec2 in_Position;
in vec3 in_TexCoord;

out vec3 texCoordQ;

uniform mat4 transform;

void main()
{
    texCoordQ = in_TexCoord;
    gl_Position = transform * vec4(in_Position, 0.0, 1.0);
}
