#pragma once

#include "component.h"
#include "core/math/vector_math.h"
#include "render/command_list.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    struct BoundingBox;

    enum class LightType : uint32_t
    {
        Directional = 0,
        Spot        = 1,
        Point       = 2,
    };

    // The shadow-map sizes a light may ask for.
    constexpr uint32_t kMinShadowResolution     = 256;
    constexpr uint32_t kMaxShadowResolution     = 2048;
    constexpr uint32_t kDefaultShadowResolution = 1024;

    struct LightComponentData : public ComponentData
    {
        LightType Type               = LightType::Directional;
        Vec4      Color              = {1.0f, 1.0f, 1.0f, 0.0f};
        float     SpotInnerConeAngle = 0.0f;
        float     SpotOuterConeAngle = 1.0f;
        float     Intensity          = 1.0f;
        float     Range              = -1.0f; // <= 0: unbounded
        float     DepthBias          = 0.0007f;
        uint32_t  ShadowResolution   = kDefaultShadowResolution;
        // Per cascade: atlas, atlas cell and cell rectangle in atlas pixels.
        std::vector<int32_t> ShadowMapIndex     = {-1};
        std::vector<int32_t> ShadowMapCellIndex = {-1};
        std::vector<Rect>    ShadowMapRect      = {Rect{}};
        std::wstring         Name;
    };

    // Camera view depths a shadow cascade covers.
    struct CascadeRange
    {
        float Near = 0.0f;
        float Far  = 0.0f;
    };

    // Cascade index of count: the first starts at 0, cascade k at split point k - 1, each ends at
    // its own split point (percent of the scene diagonal), the last always at the diagonal. A
    // split list shorter than the cascades ends the missing slices at the diagonal.
    CascadeRange CascadeSplitRange(size_t index, size_t count, const std::vector<float>& splitPoints, float diagonal);

    // Picks the allowed resolution for a request: itself when allowed, else the largest allowed
    // size not above it, limited to 256 .. 2048.
    uint32_t ValidShadowResolution(uint32_t requested);

    // A directional, spot or point light with its shadow matrices and, for directional lights,
    // one orthographic projection per shadow cascade.
    class LightComponent : public Component
    {
    public:
        LightComponent(Entity* owner, ComponentData* data, ComponentMgr* manager);
        ~LightComponent() override = default;

        void Update(double deltaTime) override;

        void SetupCascades(int numCascades, const std::vector<float>& splitPoints, bool cameraPixelAlign);

        // Fits every cascade to its slice of the camera frustum. cellWidth is the shadow-map cell
        // width in pixels (0 while no cell is assigned: no texel snapping then).
        void CalculateCascades(const Mat4& cameraProjection, const Mat4& cameraView, const Mat4& lightView,
                               float cameraNear, const BoundingBox& sceneBounds, int numCascades,
                               const std::vector<float>& splitPoints, float cellWidth, bool cameraPixelAlign);

        // The view-space corners of the camera frustum between view distances d0 and d1: the four
        // at d0, then the four at d1 (w 1).
        void GetFrustumCorners(float cameraNear, float d0, float d1, const Mat4& cameraProjection, Vec4 corners[8]) const;

        LightComponentData&       GetData() { return *m_data; }
        const LightComponentData& GetData() const { return *m_data; }

        const Mat4& GetView() const { return m_view; }
        const Mat4& GetProjection() const { return m_projection; }
        const Mat4& GetViewProjection() const { return m_viewProjection; }
        const Mat4& GetInverseView() const { return m_inverseView; }
        const Mat4& GetInverseProjection() const { return m_inverseProjection; }
        const Mat4& GetInverseViewProjection() const { return m_inverseViewProjection; }

        int  GetCascadeCount() const { return m_numCascades; }
        const std::vector<Mat4>& GetCascadeViewProjections() const { return m_cascadeViewProjections; }
        const std::vector<Mat4>& GetCascadeProjections() const { return m_cascadeProjections; }
        const Mat4& GetCascadeViewProjection(uint32_t index) const { return m_cascadeViewProjections[index]; }
        const std::vector<float>& GetCascadeSplitPoints() const { return m_cascadeSplitPoints; }

        bool IsDirty() const { return m_dirty; }
        void SetDirty(bool dirty) { m_dirty = dirty; }
        // The next update rebuilds the matrices from the entity's transform.
        void MarkDirty() { m_dirty = true; }
        bool AreCascadesDirty() const { return m_cascadesDirty; }

    private:
        void RebuildDerivedMatrices();

        LightComponentData* m_data  = nullptr;
        bool                m_dirty = true;

        Mat4 m_view                  = Mat4::Identity();
        Mat4 m_projection            = Mat4::Identity();
        Mat4 m_viewProjection        = Mat4::Identity();
        Mat4 m_inverseView           = Mat4::Identity();
        Mat4 m_inverseProjection     = Mat4::Identity();
        Mat4 m_inverseViewProjection = Mat4::Identity();

        int                m_numCascades      = 0;
        std::vector<float> m_cascadeSplitPoints; // percent of the scene diagonal
        bool               m_cameraPixelAlign = true;
        std::vector<Mat4>  m_cascadeViewProjections;
        std::vector<Mat4>  m_cascadeProjections;
        bool               m_cascadesDirty = true;

        bool m_invertedDepth = false;
    };

    class LightComponentMgr : public ComponentMgrSingleton<LightComponentMgr>
    {
    public:
        static constexpr const wchar_t* kClassName = L"LightComponentMgr";
        static constexpr const wchar_t* kTypeName  = L"LightComponent";

        ~LightComponentMgr() override = default;

        // Applies the shadow-resolution rule (with a warning when it changes the request), then
        // creates the light and appends it to owner.
        std::unique_ptr<Component> SpawnLightComponent(Entity* owner, LightComponentData* data);

        std::unique_ptr<Component> SpawnComponent(Entity* owner, ComponentData* data) override;
        const wchar_t*             GetComponentType() const override { return kTypeName; }
    };

} // namespace vessra
