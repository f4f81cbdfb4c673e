// Shows the ambient occlusion (the red channel of t0) as grey.

Texture2D<float4> AmbientOcclusion : register(t0);
SamplerState      LinearSampler    : register(s0);

struct DisplayPSInput
{
    float4 Position : SV_Position;
};

float4 ps_main(DisplayPSInput input) : SV_Target
{
    uint width, height;
    AmbientOcclusion.GetDimensions(width, height);
    const float2 uv = input.Position.xy / float2(width, height);
    const float  ao = AmbientOcclusion.SampleLevel(LinearSampler, uv, 0.0).r;
    return float4(ao, ao, ao, 1.0);
}
