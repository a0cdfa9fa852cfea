// Shows the picture as coarse blocks.
uniform ivec2 blocks; // {"name": "Blocks", "default": [64, 36], "min": [2, 2], "max": [480, 270], "step": [2, 2], "group": "Pixelate"}

void extMain(inout vec4 color, vec2 coord)
{
    vec2 count = vec2(max(blocks, ivec2(1)));
    color = planeColor((floor(coord * count) + 0.5) / count);
}
