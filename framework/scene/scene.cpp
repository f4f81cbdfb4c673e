/*
 * Gathers what active content contributes to a frame: a list of top-level entities, one active
 * camera, world bounds, and the camera and light constants. Blocks enter and leave through
 * AddContent and RemoveContent, which keep the list, the camera and the bounds in step; Update
 * then reads the camera and lights afresh into the constant records. The default camera and light
 * are built by a posted task that publishes its camera through an atomic and raises the ready flag
 * last. Entities are held as raw pointers into content blocks, so a block must be removed here
 * before it is destroyed.
 */
#include "scene.h"

#include "camera_component.h"
#include "content_block.h"
#include "core/assert.h"
#include "core/math/matrix_ops.h"
#include "core/math/projection.h"
#include "entity.h"
#include "light_component.h"
#include "mesh.h"
#include "mesh_component.h"
#include "render/acceleration_structure.h"
#include "render/command_list.h"
#include "render/shadow_map_resource_pool.h"
#include "scene_environment.h"

#include <algorithm>
#include <numbers>

namespace vessra
{
    namespace
    {
        constexpr const wchar_t* kDefaultContentName = L"SceneDefaultEntities";
        constexpr const wchar_t* kDefaultCameraName  = L"StaticScenePerspectiveCamera";
        constexpr const wchar_t* kDefaultLightName   = L"DefaultSpotLight";

        // The default camera's view of the origin.
        constexpr Vec4  kDefaultCameraEye    = {5.1369405f, 1.8917578f, -1.402898f, 0.0f};
        constexpr Vec4  kDefaultCameraTarget = {0.7032766f, 1.0228031f, 0.2180723f, 0.0f};
        constexpr float kDefaultCameraNear   = 0.1f;
        constexpr float kDefaultCameraFar    = 100.0f;
        // The default camera sees 90 degrees horizontally.
        constexpr float kDefaultHorizontalFov = std::numbers::pi_v<float> / 2.0f;

        // The default spot light sits on a sphere around the origin and looks at it.
        constexpr float kDefaultLightDistance   = 3.5f;
        constexpr float kDefaultLightYaw        = std::numbers::pi_v<float> / 2.0f;
        constexpr float kDefaultLightPitch      = 0.58f;
        constexpr float kDefaultLightInnerCone  = 0.70685834f;
        constexpr float kDefaultLightOuterCone  = 0.7853982f;
        constexpr float kDefaultLightIntensity  = 10.0f;
        constexpr float kDefaultLightRange      = 15.0f;
        constexpr float kDefaultLightDepthBias  = 0.0007f;

        constexpr Vec4 kWorldUp = {0.0f, 1.0f, 0.0f, 0.0f};
        constexpr Vec4 kOrigin  = {0.0f, 0.0f, 0.0f, 0.0f};
    } // namespace

    Scene::Scene()
        : m_lightingInfo(std::make_unique<SceneLightingInformation>())
    {
        SetDefaultScene(this);
    }

    Scene::~Scene()
    {
        // The camera pointers may lead into the default block, so they are cleared before that
        // block is destroyed.
        m_activeCamera = nullptr;
        m_defaultCamera.store(nullptr);
        m_unmanagedDefaultContent.reset();
        // Another scene may have registered itself since; its registration must survive this
        // destructor.
        if (GetDefaultScene() == this)
            SetDefaultScene(nullptr);
    }

    void Scene::Init()
    {
        const SceneEnvironment& env = GetSceneEnvironment();
        if (env.BuildRayTracingAccelerationStructure())
        {
            if (!env.DeviceSupportsRayTracing())
                CriticalError(L"Error: Building acceleration structure requires RT 1.0 or above capabilities");
            // Without the configuration switch the manager stays null, and both Update and the
            // mesh components test for that.
            m_asManager = ASManager::CreateASManager();
        }
        m_exposure = env.SceneExposure();
    }

    void Scene::LoadDefaultEntities()
    {
        // The task captures this, so the scene must outlive it.
        GetSceneEnvironment().PostTask([this] { CreateDefaultEntities(); });
    }

    void Scene::CreateDefaultEntities()
    {
        const SceneEnvironment& env = GetSceneEnvironment();
        const std::vector<std::wstring> paths = {env.SpecularIBLPath(), env.DiffuseIBLPath(), kBRDFLutPath};
        // The textures are matched to their roles by position in paths, so the two orders must
        // agree. A shorter result leaves the remaining pointers unchanged. The callback also
        // captures this and may run after this method has returned.
        env.LoadTextures(paths, [this](const std::vector<const Texture*>& textures) {
            if (textures.size() > 0)
                SetIBLTexture(IBLTexture::Specular, textures[0]);
            if (textures.size() > 1)
                SetIBLTexture(IBLTexture::Diffuse, textures[1]);
            if (textures.size() > 2)
                SetBRDFLutTexture(textures[2]);
        });

        std::unique_ptr<ContentBlock> block = BuildDefaultEntities();
        // Whatever comes back was not taken over; keeping it here keeps the default entities alive
        // for the raw pointers to them.
        m_unmanagedDefaultContent = env.StartManagingContent(kDefaultContentName, std::move(block));

        // Set last, so that whoever sees the scene ready also finds the default camera and light
        // built. The textures may still be on their way.
        m_ready.exchange(true);
    }

    std::unique_ptr<ContentBlock> Scene::BuildDefaultEntities()
    {
        CameraComponentMgr* cameraMgr = CameraComponentMgr::Get();
        LightComponentMgr*  lightMgr  = LightComponentMgr::Get();
        Assert(AssertLevel::Critical, cameraMgr != nullptr && lightMgr != nullptr, L"The component manager is null");

        auto block = std::make_unique<ContentBlock>();

        // Camera.
        {
            auto edb     = std::make_unique<EntityDataBlock>();
            edb->pEntity = std::make_unique<Entity>(kDefaultCameraName, nullptr);
            Assert(AssertLevel::Critical, edb->pEntity != nullptr, L"Could not allocate default perspective camera entity");
            // LookAtMatrix maps world to camera space, while an entity's transform places it in
            // the world, hence the inverse.
            edb->pEntity->SetTransform(InverseMatrix(LookAtMatrix(kDefaultCameraEye, kDefaultCameraTarget, kWorldUp)));
            // The raw pointer stays valid when edb moves into the block, since moving a unique_ptr
            // does not move the entity.
            m_defaultCameraEntity = edb->pEntity.get();

            const ResolutionInfo res = GetSceneEnvironment().GetResolutionInfo();
            auto data    = std::make_unique<CameraComponentData>();
            data->Type   = CameraType::Perspective;
            data->Znear  = kDefaultCameraNear;
            data->Zfar   = kDefaultCameraFar;
            data->Aspect = static_cast<float>(res.DisplayWidth) / static_cast<float>(res.DisplayHeight);
            data->YFov   = kDefaultHorizontalFov / data->Aspect;
            data->Name   = kDefaultCameraName;

            // The component is given the data's address before ownership moves into the block;
            // after the move data.get() would be null.
            std::unique_ptr<Component> camera = cameraMgr->SpawnComponent(m_defaultCameraEntity, data.get());
            // From here on GetActiveCamera can fall back to this camera, even before the scene is
            // ready.
            m_defaultCamera.store(static_cast<CameraComponent*>(camera.get()));
            edb->ComponentsData.push_back(std::move(data));
            edb->Components.push_back(std::move(camera));
            block->EntityDataBlocks.push_back(std::move(edb));
        }

        // Spot light.
        {
            auto edb     = std::make_unique<EntityDataBlock>();
            edb->pEntity = std::make_unique<Entity>(kDefaultLightName, nullptr);
            Assert(AssertLevel::Critical, edb->pEntity != nullptr, L"Could not allocate default spotlight entity");
            const Vec4 eye = Scale(ToVec4(PolarToVector(kDefaultLightYaw, kDefaultLightPitch), 0.0f), kDefaultLightDistance);
            edb->pEntity->SetTransform(InverseMatrix(LookAtMatrix(eye, kOrigin, kWorldUp)));
            m_defaultLightEntity = edb->pEntity.get();

            auto data                = std::make_unique<LightComponentData>();
            data->Type               = LightType::Spot;
            data->Color              = Vec4{1.0f, 1.0f, 1.0f, 0.0f};
            data->SpotInnerConeAngle = kDefaultLightInnerCone;
            data->SpotOuterConeAngle = kDefaultLightOuterCone;
            data->Intensity          = kDefaultLightIntensity;
            data->Range              = kDefaultLightRange;
            data->DepthBias          = kDefaultLightDepthBias;
            data->ShadowResolution   = kDefaultShadowResolution;
            data->Name               = kDefaultLightName;

            std::unique_ptr<Component> light = lightMgr->SpawnLightComponent(m_defaultLightEntity, data.get());
            edb->ComponentsData.push_back(std::move(data));
            edb->Components.push_back(std::move(light));
            block->EntityDataBlocks.push_back(std::move(edb));
        }

        return block;
    }

    // Any value other than Diffuse selects the specular texture. The result is null until a
    // texture has been stored.
    const Texture* Scene::GetIBLTexture(IBLTexture type) const
    {
        return type == IBLTexture::Diffuse ? m_diffuseIBL.load() : m_specularIBL.load();
    }

    void Scene::SetIBLTexture(IBLTexture type, const Texture* texture)
    {
        (type == IBLTexture::Diffuse ? m_diffuseIBL : m_specularIBL).store(texture);
    }

    // The entity must not be null, as its name is read for the error message. On that error the
    // current camera stays active.
    void Scene::ActivateCamera(Entity* entity)
    {
        CameraComponentMgr* cameraMgr = CameraComponentMgr::Get();
        auto* camera = cameraMgr != nullptr ? static_cast<CameraComponent*>(cameraMgr->GetComponent(entity)) : nullptr;
        if (camera == nullptr)
        {
            LogError(L"Could not find a camera component on Entity %ls", entity->GetName().c_str());
            return;
        }
        // The current camera may be the default one, so the first content camera switches the
        // default camera's entity off. Deactivating before activating also matters when both are
        // the same camera: the reverse order would leave its entity inactive.
        if (CameraComponent* current = GetActiveCamera())
            current->GetOwner()->SetActive(false);
        m_activeCamera = camera;
        entity->SetActive(true);
    }

    // Appends the block's entities as one contiguous run, which RemoveContent relies on. Only
    // top-level entities are listed; children are reached through their parents.
    void Scene::AddContent(ContentBlock* block)
    {
        for (const auto& edb : block->EntityDataBlocks)
            m_entities.push_back(edb->pEntity.get());

        if (block->ActiveCamera != nullptr)
            ActivateCamera(block->ActiveCamera);

        // Adding can only enlarge the bounds, so growing the existing box is enough and the older
        // entities need no second visit.
        for (const auto& edb : block->EntityDataBlocks)
            UpdateBoundingBox(edb->pEntity.get());

        m_changed = true;
    }

    void Scene::RemoveContent(ContentBlock* block)
    {
        // An empty block added no entities, and front() below needs at least one element.
        if (block->EntityDataBlocks.empty())
            return;

        // If the block leaving supplied the current camera, the view returns to the default camera
        // while the old owner still exists, because ActivateCamera has to deactivate it. A block
        // whose camera is not the current one leaves the view alone.
        const CameraComponent* current       = GetActiveCamera();
        CameraComponent*       defaultCamera = m_defaultCamera.load();
        if (current != nullptr && block->ActiveCamera == current->GetOwner() && defaultCamera != nullptr)
            ActivateCamera(defaultCamera->GetOwner());

        // A block's entities were appended together and stay together.
        const Entity* first = block->EntityDataBlocks.front()->pEntity.get();
        auto          it    = std::find(m_entities.begin(), m_entities.end(), first);
        // With entities A, B, C, D and a block of B and C, the search stops at B, 3 entities are
        // available and 2 are erased, leaving A and D. The minimum keeps the erase within the
        // list. A block that is not listed removes nothing.
        if (it != m_entities.end())
        {
            const auto available = std::distance(it, m_entities.end());
            const auto count     = std::min<std::ptrdiff_t>(available, static_cast<std::ptrdiff_t>(block->EntityDataBlocks.size()));
            m_entities.erase(it, it + count);
        }

        // A box cannot be shrunk by taking one entity out, so it is rebuilt from those that
        // remain.
        m_bounds.Reset();
        for (const Entity* entity : m_entities)
            UpdateBoundingBox(entity);
    }

    // Grows the box by the transformed corners of each surface's own box, not by its vertices, so
    // a rotated mesh may get a looser fit than its geometry needs. Entities without a mesh still
    // pass the call on to their children.
    void Scene::UpdateBoundingBox(const Entity* entity)
    {
        const MeshComponentMgr* meshMgr = MeshComponentMgr::Get();
        const Component* component = meshMgr != nullptr ? entity->GetComponent(meshMgr) : nullptr;
        if (component != nullptr)
        {
            const Mesh* mesh = static_cast<const MeshComponent*>(component)->GetData().pMesh;
            if (mesh != nullptr)
            {
                const Mat4& transform = entity->GetTransform();
                for (const auto& surface : mesh->Surfaces)
                {
                    const Vec4& c = surface->Center;
                    const Vec4& r = surface->Radius;
                    // All eight corners are needed, since after a rotation any of them can be the
                    // extreme one. Bits 0, 1 and 2 of i choose the sign for x, y and z: i = 5 is
                    // +x, -y, +z, so centre (1, 2, 3) with radius 1 gives (2, 1, 4). The w of 1
                    // from the centre lets the translation apply.
                    for (int i = 0; i < 8; ++i)
                    {
                        const Vec4 corner = {(i & 1) ? c.x + r.x : c.x - r.x, (i & 2) ? c.y + r.y : c.y - r.y,
                                             (i & 4) ? c.z + r.z : c.z - r.z, c.w};
                        m_bounds.Grow(transform * corner);
                    }
                }
            }
        }

        // No parent matrix is passed down, so each child's GetTransform must already be in world
        // space.
        for (const auto& child : entity->GetChildren())
            UpdateBoundingBox(child.get());
    }

    // Overwrites one light record. Matrix and shadow entries past the light's cascades are not
    // cleared and may hold another light's values from an earlier frame, so readers must go by
    // NumCascades.
    void Scene::FillLightInformation(const LightComponent& light, LightInformation& info, bool invertedDepth) const
    {
        const LightComponentData& data = light.GetData();

        // A record holds four cascades; more are cut, and the count says so.
        const int cascades = std::min<int>(light.GetCascadeCount(), kMaxShadowCascades);
        // A count of 0 or 1 means an ordinary light, whose single matrix goes into entry 0.
        if (cascades > 1)
        {
            for (int i = 0; i < cascades; ++i)
                info.ViewProjections[i] = light.GetCascadeViewProjections()[static_cast<size_t>(i)];
        }
        else
        {
            info.ViewProjections[0] = light.GetViewProjection();
        }

        // Element 2 of the inverse view is the light view's z axis expressed in world space;
        // element 3 of a transform, used below, is its translation.
        const Vec4& direction = light.GetInverseView()[2];
        info.Direction[0]     = direction.x;
        info.Direction[1]     = direction.y;
        info.Direction[2]     = direction.z;
        info.Range            = data.Range;
        info.Color[0]         = data.Color.x;
        info.Color[1]         = data.Color.y;
        info.Color[2]         = data.Color.z;
        info.Intensity        = data.Intensity;
        const Vec4& position  = light.GetOwner()->GetTransform()[3];
        info.Position[0]      = position.x;
        info.Position[1]      = position.y;
        info.Position[2]      = position.z;
        // With inverted depth, nearer surfaces have larger values, so the bias must point the
        // other way: 0.0007 becomes -0.0007.
        info.DepthBias        = invertedDepth ? -data.DepthBias : data.DepthBias;
        info.InnerConeAngle   = data.SpotInnerConeAngle;
        info.OuterConeAngle   = data.SpotOuterConeAngle;
        info.Type             = static_cast<uint32_t>(data.Type);
        info.NumCascades      = cascades;

        // A light without cascades still fills entry 0: a count of 0 gives one entry, a count of 3
        // gives three.
        const size_t entries = static_cast<size_t>(std::max(1, cascades));
        for (size_t i = 0; i < entries; ++i)
        {
            // The light may have fewer shadow maps than entries; -1 marks an entry without one,
            // and its transformation comes from an empty rectangle.
            info.ShadowMapIndex[i]          = i < data.ShadowMapIndex.size() ? data.ShadowMapIndex[i] : -1;
            info.ShadowMapTransformation[i] = ShadowMapResourcePool::GetTransformation(i < data.ShadowMapRect.size() ? data.ShadowMapRect[i] : Rect{});
        }
    }

    void Scene::Update(double /*deltaTime*/, CommandList* cmdList)
    {
        // The default light is switched off ahead of the light loop, so it is already missing from
        // this frame's records.
        const SceneEnvironment& env      = GetSceneEnvironment();
        const LightComponentMgr* lightMgr = LightComponentMgr::Get();

        // The default spot light goes out for good once any other light is listed.
        if (lightMgr != nullptr && lightMgr->GetComponentList().size() > 1 && m_defaultLightEntity != nullptr &&
            m_defaultLightEntity->IsActive())
            m_defaultLightEntity->SetActive(false);

        // Without a camera the matrices, position and jitter keep their previous values.
        if (const CameraComponent* active = GetActiveCamera())
        {
            const CameraComponent& camera = *active;
            m_sceneInfo.View                   = camera.GetView();
            m_sceneInfo.Projection             = camera.GetProjection();
            m_sceneInfo.ViewProjection         = camera.GetViewProjection();
            m_sceneInfo.InverseView            = camera.GetInverseView();
            m_sceneInfo.InverseProjection      = camera.GetInverseProjection();
            m_sceneInfo.InverseViewProjection  = camera.GetInverseViewProjection();
            m_sceneInfo.PreviousView           = camera.GetPreviousView();
            m_sceneInfo.PreviousViewProjection = camera.GetPreviousViewProjection();

            const Vec4& position         = camera.GetOwner()->GetTransform()[3];
            m_sceneInfo.CameraPosition   = Vec4{position.x, position.y, position.z, 0.0f};
            // In a perspective projection these two elements are multiplied by view z, and the
            // divide by w turns them into a constant screen offset: the jitter.
            m_sceneInfo.CameraJitter[0]  = camera.GetProjectionJittered()[2].x;
            m_sceneInfo.CameraJitter[1]  = camera.GetProjectionJittered()[2].y;
            m_sceneInfo.PreviousCameraJitter[0] = camera.GetPreviousProjectionJittered()[2].x;
            m_sceneInfo.PreviousCameraJitter[1] = camera.GetPreviousProjectionJittered()[2].y;
        }
        const RenderSizeInfo renderSize = env.GetRenderSize();
        m_sceneInfo.RenderSize = Vec4{renderSize.Width, renderSize.Height, renderSize.WidthRatio, renderSize.HeightRatio};

        SceneLightingInformation& lighting = *m_lightingInfo;
        // Restarting at 0 rebuilds the list each frame; old records stay in memory but lie beyond
        // the count.
        lighting.LightCount            = 0;
        lighting.UseScreenSpaceShadows = m_screenSpaceShadow.load() != nullptr ? 1u : 0u;

        if (lightMgr != nullptr)
        {
            const bool invertedDepth = env.InvertedDepth();
            for (const Component* component : lightMgr->GetComponentList())
            {
                // Tested before the limit, so inactive lights use up no slot.
                if (!component->GetOwner()->IsActive())
                    continue;
                // Checked before the write, so the index stays below kMaxLightCount. Which lights
                // are dropped depends on their order in the component list.
                if (lighting.LightCount == kMaxLightCount)
                {
                    if (!m_lightLimitWarned)
                        LogWarning(L"More than %u active lights; the rest are not lit", kMaxLightCount);
                    // Limits the warning to one per scene instead of one per frame.
                    m_lightLimitWarned = true;
                    break;
                }
                // The count doubles as the next free slot and rises after the fill, so records
                // have no gaps: with the second of three lights inactive, the first and third take
                // slots 0 and 1 and the count ends at 2.
                FillLightInformation(*static_cast<const LightComponent*>(component), lighting.Lights[lighting.LightCount], invertedDepth);
                ++lighting.LightCount;
            }
        }

        // The top-level structure over the mesh instances the components queued this frame.
        if (m_asManager != nullptr && env.BuildRayTracingAccelerationStructure())
            m_asManager->Update(cmdList);

        // Cleared at the very end, so a change made by AddContent stays visible through IsChanged
        // until the next update has finished.
        m_changed = false;
    }

    // Expects the content to have been removed already. Clearing the list frees no entity, as it
    // holds raw pointers, and GetActiveCamera returns null afterwards.
    void Scene::Shutdown()
    {
        m_activeCamera = nullptr;
        m_defaultCamera.store(nullptr);
        Assert(AssertLevel::Error, m_entities.empty(), L"Not all entities were removed from scene.");
        m_entities.clear();
    }

} // namespace vessra
