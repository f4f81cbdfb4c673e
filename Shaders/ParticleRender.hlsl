// Draw pass of the GPU particles: one camera-facing quad per alive particle (in the order of the
// alive list, back to front once sorted), textured from its atlas cell, lit as a soft sphere and
// faded where it meets the scene's depth (soft particles).
#define PARTICLE_RECORDS_ONLY 1
#include "particles.h"

// Sprites per side of the atlas.
#define PARTICLE_ATLAS_CELLS 2

cbuffer ParticleRenderConstants : register(b0)
{
    float4x4 Projection;
    float4x4 InverseProjection;
    float4   LightColor;
    float4   AmbientColor;
    float4   LightDirectionView;
    uint     ScreenWidth;
    uint     ScreenHeight;
    uint2    RenderPadding;
};

StructuredBuffer<ParticleA> Particles                : register(t0);
StructuredBuffer<uint2>     PackedViewSpacePositions : register(t1);
StructuredBuffer<uint>      AliveCount               : register(t2);
StructuredBuffer<uint>      AliveIndices             : register(t3);
Texture2D<float4>           Atlas                    : register(t4);
Texture2D<float>            SceneDepth               : register(t5);
SamplerState                LinearClamp              : register(s0);

struct ParticleVertex
{
    float4 Position  : SV_Position;
    float4 Color     : COLOR0;
    float2 Corner    : TEXCOORD0; // -1 .. 1 across the quad, y up
    float2 AtlasUV   : TEXCOORD1;
    float  ViewDepth : TEXCOORD2;
    float  Radius    : TEXCOORD3;
#if defined(ADDITIONAL_TRANSLUCENT_EXPORTS) && defined(REACTIVE_FLAGS)
    nointerpolation uint Emitter : TEXCOORD4; // index in its spawner
#endif
};

struct ParticleOutput
{
    float4 Color : SV_Target0;
#ifdef ADDITIONAL_TRANSLUCENT_OUTPUTS
    ADDITIONAL_TRANSLUCENT_OUTPUTS
#endif
};

ParticleVertex VS_StructuredBuffer(uint vertexId : SV_VertexID)
{
    ParticleVertex output = (ParticleVertex)0;
    const uint quad = vertexId / 4;
    // Past the alive count: a degenerate vertex outside the clip volume.
    if (quad >= AliveCount[0])
        return output;

    const uint      index    = AliveIndices[quad];
    const ParticleA particle = Particles[index];
    const uint2     packed   = PackedViewSpacePositions[index];
    float3      view   = float3(f16tof32(packed.x), f16tof32(packed.x >> 16), f16tof32(packed.y));
    const float radius = f16tof32(packed.y >> 16);

    // Corners 0 1 / 2 3: top-left, top-right, bottom-left, bottom-right.
    const uint   corner = vertexId & 3;
    const float2 offset = float2((corner & 1) != 0 ? 1.0 : -1.0, (corner & 2) != 0 ? -1.0 : 1.0);
    view.xy += offset * radius;

    const uint   cell     = ((particle.EmitterProperties >> 8) & 0xFF) % (PARTICLE_ATLAS_CELLS * PARTICLE_ATLAS_CELLS);
    const float2 cellBase = float2(cell % PARTICLE_ATLAS_CELLS, cell / PARTICLE_ATLAS_CELLS);

    output.Position  = mul(Projection, float4(view, 1.0));
    output.Color     = particle.Color;
    output.Corner    = offset;
    output.AtlasUV   = (cellBase + (offset * float2(0.5, -0.5) + 0.5)) / PARTICLE_ATLAS_CELLS;
    output.ViewDepth = abs(view.z);
    output.Radius    = radius;
#if defined(ADDITIONAL_TRANSLUCENT_EXPORTS) && defined(REACTIVE_FLAGS)
    output.Emitter   = particle.EmitterProperties & 0xFFu;
#endif
    return output;
}

// Distance along the view axis of a depth-buffer value.
float ViewDepthOf(float depth)
{
    const float4 view = mul(InverseProjection, float4(0.0, 0.0, depth, 1.0));
    return abs(view.z / view.w);
}

ParticleOutput PS_Billboard(ParticleVertex input)
{
    const float4 texel = Atlas.SampleLevel(LinearClamp, input.AtlasUV, 0.0);

    // Lit as a sphere facing the viewer.
    const float  r2     = saturate(dot(input.Corner, input.Corner));
    const float3 normal = float3(input.Corner, sqrt(1.0 - r2));
    const float  diffuse = saturate(dot(normal, normalize(LightDirectionView.xyz)));
    const float3 light   = AmbientColor.rgb + LightColor.rgb * diffuse;

    const float sceneDepth = ViewDepthOf(SceneDepth.Load(int3(int2(input.Position.xy), 0)));
    const float soft       = saturate((sceneDepth - input.ViewDepth) / max(input.Radius, 1e-4));

    ParticleOutput output;
    output.Color = float4(input.Color.rgb * texel.rgb * light, input.Color.a * texel.a * soft);
#ifdef ADDITIONAL_TRANSLUCENT_EXPORTS
    // What a sample's exports may read: the coverage, and the coverage again where the emitter
    // is flagged reactive (REACTIVE_FLAGS bit i for emitter i modulo 32).
    const float Alpha = output.Color.a;
#ifdef REACTIVE_FLAGS
    const float ReactiveMask = ((uint(REACTIVE_FLAGS) >> (input.Emitter & 31u)) & 1u) != 0u ? Alpha : 0.0;
#else
    const float ReactiveMask = 0.0;
#endif
    ADDITIONAL_TRANSLUCENT_EXPORTS
#endif
    return output;
}
