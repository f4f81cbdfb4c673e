#pragma once

#include "render/resource_format.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    class Texture;

    // A 1x1 texture (a 1x1 cube when cube) whose every texel and face holds texel's bytes, in
    // ShaderResource: what a pass binds where its real texture is missing or not loaded yet.
    std::unique_ptr<Texture> MakeDefaultTexture(const wchar_t* name, ResourceFormat format, bool cube, const std::vector<uint8_t>& texel);

} // namespace vessra
