#pragma once

#include "component.h"
#include "core/math/vector_math.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    struct Animation;
    struct AnimSampler;

    struct AnimationComponentData : public ComponentData
    {
        uint32_t NodeIndex = 0; // selects the node's channel set in every animation
        // The content block's animations.
        const std::vector<std::unique_ptr<Animation>>* Animations = nullptr;
    };

    // The two keys around a time and the blend between them.
    struct Keyframes
    {
        float Factor = 0.0f; // 0 .. 1
        Vec4  Value0;
        Vec4  Value1;
    };

    // Plays the first animation of its document on its entity.
    class AnimationComponent : public Component
    {
    public:
        AnimationComponent(Entity* owner, ComponentData* data, ComponentMgr* manager);
        ~AnimationComponent() override = default;

        // time is the manager's running clock.
        void Update(double time) override;

        // Samples animation animationIndex at time into LocalTransform. Out-of-range indices,
        // nodes without channels and empty animations leave it unchanged.
        void UpdateAnimation(uint32_t animationIndex, float time);

        static Keyframes GetKeyframes(const AnimSampler& sampler, float time);

        // True when the animation Update plays has keys for this node.
        bool DrivesNode() const;

        const Mat4& GetLocalTransform() const { return m_localTransform; }
        void        SetLocalTransform(const Mat4& transform) { m_localTransform = transform; }
        const AnimationComponentData& GetData() const { return *m_data; }

    private:
        Mat4                    m_localTransform = Mat4::Identity();
        AnimationComponentData* m_data           = nullptr;
    };

    class AnimationComponentMgr : public ComponentMgrSingleton<AnimationComponentMgr>
    {
    public:
        static constexpr const wchar_t* kClassName = L"AnimationComponentMgr";
        static constexpr const wchar_t* kTypeName  = L"AnimationComponent";

        ~AnimationComponentMgr() override = default;

        std::unique_ptr<Component> SpawnComponent(Entity* owner, ComponentData* data) override;
        const wchar_t*             GetComponentType() const override { return kTypeName; }

        // Advances the clock, samples every listed component, then composes each entity's world
        // transform from its parent's (read at that moment).
        void UpdateComponents(double deltaTime) override;

        double GetRunningTime() const { return m_runningTime; }

    private:
        // One clock for every animation; the manager lives as long as the program.
        double m_runningTime = 0.0;
    };

    // Spherical blend along the shorter arc; nearly equal rotations (cosine >= 0.999) blend
    // linearly without normalising.
    Vec4 QuatSlerp(float factor, const Vec4& q0, const Vec4& q1);

} // namespace vessra
