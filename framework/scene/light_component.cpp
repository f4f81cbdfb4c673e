/*
 * Turns a light's entity transform and description record into the matrices used for shadow
 * rendering. A light is spawned with a corrected shadow resolution, gets its first matrices in the
 * constructor, and afterwards refreshes them in Update when marked dirty. For directional lights
 * Update then fits the cascades to the active camera, using the light view it has just refreshed,
 * so the light step has to come before the cascade step. SetupCascades only stores settings and
 * raises a flag; the cascade matrices follow at a later Update.
 */
#include "light_component.h"

#include "bounding_box.h"
#include "camera_component.h"
#include "core/math/matrix_ops.h"
#include "core/math/projection.h"
#include "entity.h"
#include "scene.h"
#include "scene_environment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vessra
{
    namespace
    {
        // Must stay in ascending order: ValidShadowResolution keeps the last entry that fits.
        constexpr std::array<uint32_t, 4> kAllowedShadowResolutions = {256, 512, 1024, 2048};

        // The fixed box a directional light uses while the scene has no bounds.
        constexpr float kDefaultOrthoHalfSize = 50.0f;
        constexpr float kDefaultLightNear     = 0.1f;
        constexpr float kDefaultLightFar      = 1000.0f;
        // Spot lights project a square frustum.
        constexpr float kSpotAspect = 1.0f;
        // A camera whose view-projection moved less than this per element counts as still.
        constexpr float kCameraStillEpsilon = 1e-8f;
        // Split points are percentages of the scene diagonal.
        constexpr float kPercent = 100.0f;

        // A light without a range shines without bound; its shadow frustum then reaches as far as
        // the directional light's fixed box rather than to -1 (behind the light).
        float SpotFarPlane(float range) { return range > 0.0f ? range : kDefaultLightFar; }

        void BoxCorners(const Vec4& mn, const Vec4& mx, Vec4 corners[8])
        {
            // Bits 0, 1 and 2 of i pick the maximum in x, y and z: corner 5 (binary 101) is max x,
            // min y, max z.
            for (int i = 0; i < 8; ++i)
                corners[i] = Vec4{(i & 1) ? mx.x : mn.x, (i & 2) ? mx.y : mn.y, (i & 4) ? mx.z : mn.z, 1.0f};
        }

        // The box of points taken through transform (w ignored after the transform).
        void TransformedBounds(const Mat4& transform, const Vec4* points, int count, Vec4& mn, Vec4& mx)
        {
            constexpr float kInf = std::numeric_limits<float>::infinity();
            // Starts inside out so that the first point replaces both ends; with a count of 0 the
            // box stays inverted.
            mn = Vec4{kInf, kInf, kInf, 0.0f};
            mx = Vec4{-kInf, -kInf, -kInf, 0.0f};
            for (int i = 0; i < count; ++i)
            {
                const Vec4 p = transform * points[i];
                mn = Vec4{std::min(mn.x, p.x), std::min(mn.y, p.y), std::min(mn.z, p.z), 0.0f};
                mx = Vec4{std::max(mx.x, p.x), std::max(mx.y, p.y), std::max(mx.z, p.z), 0.0f};
            }
        }

        // The smallest side a shadow box keeps: a flat or empty scene box has a side of 0, and
        // the projection divides by it. Relative to the coordinates, so it still shows far out.
        constexpr float kMinShadowExtent         = 1e-3f;
        constexpr float kMinRelativeShadowExtent = 1e-5f;

        // Widens a range about its centre when it is too narrow, or reversed. 0..0 becomes
        // -0.0005..0.0005; at 1000..1000 the relative term wins with 0.01, giving
        // 999.995..1000.005, where the absolute minimum would be only a few float steps.
        void WidenDegenerate(float& low, float& high)
        {
            const float minimum = std::max(kMinShadowExtent, kMinRelativeShadowExtent * std::max(std::fabs(low), std::fabs(high)));
            if (high - low >= minimum)
                return;
            const float centre = (low + high) * 0.5f;
            low                = centre - minimum * 0.5f;
            high               = centre + minimum * 0.5f;
        }

        // The planes are passed by value, so the widening stays local and the caller's box is
        // unchanged.
        Mat4 ShadowOrthographic(float left, float right, float bottom, float top, float nearPlane, float farPlane, bool invertedDepth)
        {
            WidenDegenerate(left, right);
            WidenDegenerate(bottom, top);
            WidenDegenerate(nearPlane, farPlane);
            return Orthographic(left, right, bottom, top, nearPlane, farPlane, invertedDepth);
        }

        bool MatricesStill(const Mat4& a, const Mat4& b)
        {
            for (int c = 0; c < 4; ++c)
            {
                if (std::fabs(a[c].x - b[c].x) >= kCameraStillEpsilon || std::fabs(a[c].y - b[c].y) >= kCameraStillEpsilon ||
                    std::fabs(a[c].z - b[c].z) >= kCameraStillEpsilon || std::fabs(a[c].w - b[c].w) >= kCameraStillEpsilon)
                    return false;
            }
            return true;
        }

        // Rounds towards negative infinity, not towards zero, so the grid is even across the
        // origin: with a texel of 0.5, 1.2 becomes 1.0 and -1.2 becomes -1.5.
        float SnapDown(float value, float texel) { return std::floor(value / texel) * texel; }
    } // namespace

    // With split points {10, 40}, three cascades and a diagonal of 200 the slices are 0..20,
    // 20..80 and 80..200. With four cascades the third split is missing and counts as 100 percent,
    // so the last slice is 200..200, without depth.
    CascadeRange CascadeSplitRange(size_t index, size_t count, const std::vector<float>& splitPoints, float diagonal)
    {
        const auto splitDistance = [&](size_t split) {
            const float percent = split < splitPoints.size() ? splitPoints[split] : kPercent;
            return percent / kPercent * diagonal;
        };
        return CascadeRange{ index == 0 ? 0.0f : splitDistance(index - 1), index + 1 >= count ? diagonal : splitDistance(index) };
    }

    // 700 gives 512 and 5000 gives 2048; 100 matches no entry and keeps the starting value of 256.
    uint32_t ValidShadowResolution(uint32_t requested)
    {
        uint32_t result = kMinShadowResolution;
        for (uint32_t allowed : kAllowedShadowResolutions)
        {
            if (allowed <= requested)
                result = allowed;
        }
        return result;
    }

    // The record is referenced, not owned, and must outlive the light. Update rebuilds the
    // projection for directional lights only, so a spot light keeps the one made here even if its
    // range or cone angle changes later.
    LightComponent::LightComponent(Entity* owner, ComponentData* data, ComponentMgr* manager)
        : Component(owner, data, manager)
        , m_data(static_cast<LightComponentData*>(data))
        , m_invertedDepth(GetSceneEnvironment().InvertedDepth())
    {
        switch (m_data->Type)
        {
        case LightType::Directional:
            m_projection = Orthographic(-kDefaultOrthoHalfSize, kDefaultOrthoHalfSize, -kDefaultOrthoHalfSize,
                                        kDefaultOrthoHalfSize, kDefaultLightNear, kDefaultLightFar, m_invertedDepth);
            break;
        case LightType::Spot:
            // The cone angle is measured from the axis to the edge, so the full field of view is
            // twice that.
            m_projection = Perspective(2.0f * m_data->SpotOuterConeAngle, kSpotAspect, kDefaultLightNear,
                                       SpotFarPlane(m_data->Range), m_invertedDepth);
            break;
        default:
            m_projection = Mat4::Identity();
            break;
        }
        RebuildDerivedMatrices();
    }

    // Needs m_projection to be set already, since the combined and inverse matrices derive from
    // it.
    void LightComponent::RebuildDerivedMatrices()
    {
        m_view                  = InverseMatrix(GetOwner()->GetTransform());
        m_viewProjection        = m_projection * m_view;
        m_inverseView           = GetOwner()->GetTransform();
        m_inverseProjection     = InverseMatrix(m_projection);
        m_inverseViewProjection = InverseMatrix(m_viewProjection);
    }

    // Negative counts are treated as 0. The warning depends on the count having changed, so
    // repeating a call with the same count does not log again.
    void LightComponent::SetupCascades(int numCascades, const std::vector<float>& splitPoints, bool cameraPixelAlign)
    {
        const int cascades = std::max(0, numCascades);
        // The scene's lighting record holds four; the scene cuts the rest when it fills it.
        if (cascades > static_cast<int>(kMaxShadowCascades) && cascades != m_numCascades)
            LogWarning(L"Light \"%ls\" has %d shadow cascades; the lighting record holds %u, the others are not used.",
                       GetOwner()->GetName().c_str(), cascades, kMaxShadowCascades);
        // Only a new count discards the atlas assignments; changing just the split points or the
        // alignment keeps the cells already given to this light.
        if (cascades != m_numCascades)
        {
            // At least one entry remains without cascades, matching the record's defaults, so the
            // light still has a slot for a single shadow map.
            const size_t entries = static_cast<size_t>(std::max(1, cascades));
            m_data->ShadowMapIndex.assign(entries, -1);
            m_data->ShadowMapCellIndex.assign(entries, -1);
            m_data->ShadowMapRect.assign(entries, Rect{});
            m_cascadeViewProjections.assign(static_cast<size_t>(cascades), Mat4::Identity());
            m_cascadeProjections.assign(static_cast<size_t>(cascades), Mat4::Identity());
        }
        m_numCascades        = cascades;
        m_cascadeSplitPoints = splitPoints;
        m_cameraPixelAlign   = cameraPixelAlign;
        m_cascadesDirty      = true;
    }

    void LightComponent::Update(double /*deltaTime*/)
    {
        const Scene* scene = GetSceneEnvironment().GetScene();

        if (m_dirty)
        {
            m_view = InverseMatrix(GetOwner()->GetTransform());
            if (m_data->Type == LightType::Directional)
            {
                if (scene == nullptr || scene->GetBoundingBox().Empty)
                {
                    m_projection = Orthographic(-kDefaultOrthoHalfSize, kDefaultOrthoHalfSize, -kDefaultOrthoHalfSize,
                                                kDefaultOrthoHalfSize, kDefaultLightNear, kDefaultLightFar, m_invertedDepth);
                }
                else
                {
                    const BoundingBox& bounds = scene->GetBoundingBox();
                    Vec4               corners[8];
                    BoxCorners(bounds.Min, bounds.Max, corners);
                    Vec4 mn, mx;
                    // All eight corners are needed: after rotation into light space any of them
                    // can become an extreme.
                    TransformedBounds(m_view, corners, 8, mn, mx);

                    // Square in x and y: the smaller extent grows about its own centre.
                    const float extentX = mx.x - mn.x;
                    const float extentY = mx.y - mn.y;
                    // For x 0..10 and y 0..4, y grows about its centre 2 to -3..7, and both sides
                    // are 10 long.
                    if (extentX < extentY)
                    {
                        const float centre = (mn.x + mx.x) * 0.5f;
                        mn.x               = centre - extentY * 0.5f;
                        mx.x               = centre + extentY * 0.5f;
                    }
                    else if (extentY < extentX)
                    {
                        const float centre = (mn.y + mx.y) * 0.5f;
                        mn.y               = centre - extentX * 0.5f;
                        mx.y               = centre + extentX * 0.5f;
                    }
                    // The view looks along negative z, so the largest z is the nearest. A box
                    // spanning z -30..-5 gets near 5 and far 30.
                    m_projection = ShadowOrthographic(mn.x, mx.x, mn.y, mx.y, -mx.z, -mn.z, m_invertedDepth);
                }
            }
            m_viewProjection        = m_projection * m_view;
            m_inverseView           = GetOwner()->GetTransform();
            m_inverseProjection     = InverseMatrix(m_projection);
            m_inverseViewProjection = InverseMatrix(m_viewProjection);
            // The cascades are built on m_view, so a moved light invalidates them even when the
            // camera stands still.
            m_cascadesDirty         = true;
            m_dirty                 = false;
        }

        // Cascades follow the active camera; without one (content listed before the default
        // camera exists) they wait, still marked dirty.
        const CameraComponent* camera = scene != nullptr ? scene->GetActiveCamera() : nullptr;
        if (camera == nullptr)
            return;

        // The fit depends on the light view, the settings, the scene bounds and the camera; when
        // none of these has changed, last time's matrices still hold.
        if (!m_cascadesDirty && !scene->IsChanged() &&
            MatricesStill(camera->GetViewProjection(), camera->GetPreviousViewProjection()))
            return;

        if (m_data->Type == LightType::Directional)
        {
            // The first cascade's cell sets the texel size for all of them. The conditional yields
            // a temporary Rect, which the reference keeps alive to the end of this block.
            const Rect& cell      = m_data->ShadowMapRect.empty() ? Rect{} : m_data->ShadowMapRect[0];
            const float cellWidth = static_cast<float>(cell.Right) - static_cast<float>(cell.Left);
            CalculateCascades(camera->GetProjection(), camera->GetView(), m_view, camera->GetNearPlane(),
                              scene->GetBoundingBox(), m_numCascades, m_cascadeSplitPoints, cellWidth, m_cameraPixelAlign);
        }
        // Cleared for spot and point lights too, which have no cascades to fit.
        m_cascadesDirty = false;
    }

    void LightComponent::GetFrustumCorners(float cameraNear, float d0, float d1, const Mat4& cameraProjection,
                                           Vec4 corners[8]) const
    {
        // The near plane's depth as this projection writes it: 1 inverted, -1 for the [-1, 1]
        // perspective, 0 for the [0, 1] orthographic. Asking the matrix keeps every form right.
        const Vec4  nearClip  = cameraProjection * Vec4{0.0f, 0.0f, -cameraNear, 1.0f};
        const float nearDepth = nearClip.w != 0.0f ? nearClip.z / nearClip.w : 0.0f;

        const Mat4 inverseProjection = InverseMatrix(cameraProjection);
        // Points on a perspective view ray scale linearly with distance from the camera: with a
        // near plane of 0.1, a distance of 20 means a factor of 200. A d0 of 0 collapses the first
        // four corners onto the camera position. cameraNear must not be 0.
        const float scale0 = d0 / cameraNear;
        const float scale1 = d1 / cameraNear;
        for (int i = 0; i < 4; ++i)
        {
            const Vec4 clip = {(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, nearDepth, 1.0f};
            Vec4       v    = inverseProjection * clip;
            // Undoes the perspective divide; without it the corners would not lie on the near
            // plane.
            v               = Vec4{v.x / v.w, v.y / v.w, v.z / v.w, 1.0f};
            corners[i]      = Vec4{v.x * scale0, v.y * scale0, v.z * scale0, 1.0f};
            corners[i + 4]  = Vec4{v.x * scale1, v.y * scale1, v.z * scale1, 1.0f};
        }
    }

    // Takes its inputs as parameters, apart from the depth convention, and overwrites both cascade
    // matrix lists. A count of 0 leaves them empty.
    void LightComponent::CalculateCascades(const Mat4& cameraProjection, const Mat4& cameraView, const Mat4& lightView,
                                           float cameraNear, const BoundingBox& sceneBounds, int numCascades,
                                           const std::vector<float>& splitPoints, float cellWidth, bool cameraPixelAlign)
    {
        const size_t cascades = static_cast<size_t>(std::max(0, numCascades));
        m_cascadeViewProjections.resize(cascades);
        m_cascadeProjections.resize(cascades);
        if (cascades == 0)
            return;

        const Mat4 cameraToWorld = InverseMatrix(cameraView);
        // Takes camera view space straight to light space, as GetFrustumCorners returns its
        // corners relative to the camera.
        const Mat4 cameraToLight = lightView * cameraToWorld;

        Vec4 sceneCorners[8];
        BoxCorners(sceneBounds.Min, sceneBounds.Max, sceneCorners);
        Vec4 sceneMin, sceneMax;
        // Only the z range of this box is used below. Depth spans the whole scene rather than the
        // camera slice, so that objects outside the slice can still cast shadows into it.
        TransformedBounds(lightView, sceneCorners, 8, sceneMin, sceneMax);

        const float diagonal = Length3(Subtract(sceneBounds.Max, sceneBounds.Min));

        for (size_t i = 0; i < cascades; ++i)
        {
            const CascadeRange range = CascadeSplitRange(i, cascades, splitPoints, diagonal);
            const float        d0    = range.Near;
            const float        d1    = range.Far;

            Vec4 corners[8];
            GetFrustumCorners(cameraNear, d0, d1, cameraProjection, corners);
            Vec4 mn, mx;
            TransformedBounds(cameraToLight, corners, 8, mn, mx);

            // Adds half the size on each side, doubling the box: 0..10 becomes -5..15. The margin
            // also makes up for the maximum edges, which snapping can pull inwards by up to one
            // texel.
            const Vec4 half = Scale(Subtract(mx, mn), 0.5f);
            mn              = Subtract(mn, half);
            mx              = Add(mx, half);

            // Without a cell yet (width 0) there is no texel grid to snap to.
            if (cameraPixelAlign && cellWidth > 0.0f)
            {
                // World units per shadow-map pixel: a box 32 wide in a 256 pixel cell gives 0.125,
                // and an edge at 3.3 snaps to 3.25.
                const float texelX = (mx.x - mn.x) / cellWidth;
                const float texelY = (mx.y - mn.y) / cellWidth;
                if (texelX > 0.0f && texelY > 0.0f)
                {
                    // While the box keeps its size, its edges then move in whole texels as the
                    // camera travels, which keeps shadow edges from shimmering.
                    mn.x = SnapDown(mn.x, texelX);
                    mn.y = SnapDown(mn.y, texelY);
                    mx.x = SnapDown(mx.x, texelX);
                    mx.y = SnapDown(mx.y, texelY);
                }
            }

            m_cascadeProjections[i] = ShadowOrthographic(mn.x, mx.x, mn.y, mx.y, -sceneMax.z, -sceneMin.z, m_invertedDepth);
            // Goes from world space to the cascade's clip space, so it must use the same light
            // view the box was measured in.
            m_cascadeViewProjections[i] = m_cascadeProjections[i] * lightView;
        }
    }

    std::unique_ptr<Component> LightComponentMgr::SpawnLightComponent(Entity* owner, LightComponentData* data)
    {
        const uint32_t requested = data->ShadowResolution;
        const uint32_t valid     = ValidShadowResolution(requested);
        if (valid != requested)
        {
            LogWarning(L"Unsupported shadow map resolution of %d requested on light \"%ls\". Resolution will be resized to largest valid size without exceeding original value or 2048.",
                       static_cast<int>(requested), owner->GetName().c_str());
            // Written back to the record before the light is built, so whoever reads the size
            // later sees the corrected value.
            data->ShadowResolution = valid;
        }
        auto component = std::make_unique<LightComponent>(owner, data, this);
        // The entity keeps a plain pointer while ownership goes to the caller, so the returned
        // component has to be kept alive for as long as the entity uses it.
        owner->AddComponent(component.get());
        return component;
    }

    std::unique_ptr<Component> LightComponentMgr::SpawnComponent(Entity* owner, ComponentData* data)
    {
        // The cast is unchecked: data must really be a LightComponentData.
        return SpawnLightComponent(owner, static_cast<LightComponentData*>(data));
    }

} // namespace vessra
