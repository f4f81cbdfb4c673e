#ifndef GLNT_ENVIRONMENT_H
#define GLNT_ENVIRONMENT_H

// The prefiltered environment, the reflection of whatever the screen does not hold.

layout(set = 0, binding = 5) uniform textureCube r_input_environment_map;
layout(set = 0, binding = 1000) uniform sampler s_EnvironmentSampler;

// The cube's mips are prefiltered for perceptual roughness 0 to 1; the stored roughness is
// perceptual when isRoughnessPerceptual says so, else linear (perceptual squared).
vec3 EnvironmentRadiance(vec3 worldDirection, float storedRoughness)
{
    const float perceptual = isRoughnessPerceptual != 0u ? storedRoughness : sqrt(max(storedRoughness, 0.0));
    const float levels     = float(textureQueryLevels(samplerCube(r_input_environment_map, s_EnvironmentSampler)));
    const float lod        = clamp(perceptual, 0.0, 1.0) * max(levels - 1.0, 0.0);
    return textureLod(samplerCube(r_input_environment_map, s_EnvironmentSampler), worldDirection, lod).rgb * iblFactor;
}

#endif // GLNT_ENVIRONMENT_H
