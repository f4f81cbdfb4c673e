#pragma once

#include "bounding_box.h"
#include "scene_information.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    class ASManager;
    class CameraComponent;
    class CommandList;
    class Entity;
    class Texture;
    struct ContentBlock;

    enum class IBLTexture : uint32_t
    {
        Diffuse  = 0,
        Specular = 1,
    };

    // Path of the split-sum BRDF table. A float format: the table is loaded with SRGB set, which
    // must not change a format without an sRGB form.
    inline constexpr const wchar_t* kBRDFLutPath = L"..\\media\\Textures\\BRDF\\BrdfLut.dds";

    // The one scene of the program: the top-level entities of all active content, the active
    // camera, the per-frame camera and light constants, lighting textures and factors.
    class Scene
    {
    public:
        Scene();
        virtual ~Scene();

        Scene(const Scene&)            = delete;
        Scene& operator=(const Scene&) = delete;

        // Creates the acceleration-structure manager when the configuration asks for acceleration
        // structures (critical failure on a device without ray tracing); takes the configured
        // exposure.
        void Init();

        // Posts CreateDefaultEntities as a task.
        void LoadDefaultEntities();
        // Loads the IBL textures, builds "SceneDefaultEntities", hands it over, sets Ready.
        void CreateDefaultEntities();
        // The camera and spot-light block on its own (the part of CreateDefaultEntities that
        // needs neither textures nor the content manager).
        std::unique_ptr<ContentBlock> BuildDefaultEntities();

        // Main thread, when a block becomes active or goes.
        void AddContent(ContentBlock* block);
        void RemoveContent(ContentBlock* block);
        // Grows Bounds by the meshes of entity and its descendants.
        void UpdateBoundingBox(const Entity* entity);

        // Once per frame while Ready.
        void Update(double deltaTime, CommandList* cmdList);
        void Shutdown();

        // The content's camera once one was activated, else the default camera once it exists.
        CameraComponent*       GetActiveCamera() const { return m_activeCamera != nullptr ? m_activeCamera : m_defaultCamera.load(); }
        const std::vector<Entity*>& GetEntities() const { return m_entities; }
        Entity*                GetDefaultCameraEntity() const { return m_defaultCameraEntity; }
        Entity*                GetDefaultLightEntity() const { return m_defaultLightEntity; }

        const SceneInformation&         GetSceneInformation() const { return m_sceneInfo; }
        const SceneLightingInformation& GetSceneLightingInformation() const { return *m_lightingInfo; }
        void                            SetMipLODBias(float bias) { m_sceneInfo.MipLODBias = bias; }

        const Texture* GetIBLTexture(IBLTexture type) const;
        void           SetIBLTexture(IBLTexture type, const Texture* texture);
        const Texture* GetBRDFLutTexture() const { return m_brdfLut.load(); }
        void           SetBRDFLutTexture(const Texture* texture) { m_brdfLut.store(texture); }
        const Texture* GetScreenSpaceShadowTexture() const { return m_screenSpaceShadow.load(); }
        void           SetScreenSpaceShadowTexture(const Texture* texture) { m_screenSpaceShadow.store(texture); }

        float GetSceneExposure() const { return m_exposure; }
        void  SetSceneExposure(float exposure) { m_exposure = exposure; }
        float GetIBLFactor() const { return m_iblFactor; }
        void  SetIBLFactor(float factor) { m_iblFactor = factor; }
        float GetSpecularIBLFactor() const { return m_specularIBLFactor; }
        void  SetSpecularIBLFactor(float factor) { m_specularIBLFactor = factor; }
        int32_t& GetSkyHour() { return m_skyHour; }
        int32_t& GetSkyMinute() { return m_skyMinute; }

        const BoundingBox& GetBoundingBox() const { return m_bounds; }
        ASManager*         GetASManager() const { return m_asManager.get(); }
        bool               IsReady() const { return m_ready.load(); }
        bool               IsChanged() const { return m_changed; }

    private:
        // Makes the camera component of entity active; an error when it has none.
        void ActivateCamera(Entity* entity);
        void FillLightInformation(const class LightComponent& light, LightInformation& info, bool invertedDepth) const;

        std::vector<Entity*> m_entities;
        Entity*              m_defaultCameraEntity = nullptr;
        Entity*              m_defaultLightEntity  = nullptr;
        // Written on the main thread only: the default-entities task on a worker publishes its
        // camera through m_defaultCamera instead, so a content camera activated before that task
        // ends is not replaced by it.
        CameraComponent*     m_activeCamera        = nullptr;
        std::atomic<CameraComponent*> m_defaultCamera = nullptr;
        SceneInformation     m_sceneInfo;
        // 51 KB: kept off the owner's stack.
        std::unique_ptr<SceneLightingInformation> m_lightingInfo;
        BoundingBox          m_bounds;

        // Written by a texture completion on a worker, read every frame on the main thread.
        std::atomic<const Texture*> m_diffuseIBL        = nullptr;
        std::atomic<const Texture*> m_specularIBL       = nullptr;
        std::atomic<const Texture*> m_brdfLut           = nullptr;
        std::atomic<const Texture*> m_screenSpaceShadow = nullptr;

        float   m_exposure          = 1.0f;
        float   m_iblFactor         = 0.55f;
        float   m_specularIBLFactor = 1.0f;
        int32_t m_skyHour           = 12;
        int32_t m_skyMinute         = 0;

        // Only while acceleration structures are configured; inert on a device without them.
        std::unique_ptr<ASManager> m_asManager;
        std::atomic<bool> m_ready     = false;
        bool              m_changed   = true;
        bool              m_lightLimitWarned = false;

        // The default block while no content manager takes it.
        std::unique_ptr<ContentBlock> m_unmanagedDefaultContent;
    };

} // namespace vessra
