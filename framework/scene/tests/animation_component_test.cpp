/*
 * Checks keyframe lookup, quaternion blending and the animation component, from a single sampler
 * up to a camera carried by an animated node. Helpers turn plain float lists into samplers, and
 * the fixture places these in animations and attaches components that point to its animation list.
 * Tests then drive a component directly through UpdateAnimation, a list of components through
 * their manager, or a whole frame through the registry and then the scene. The results are read
 * back as local, world or view matrices.
 */
#include "scene/animation.h"
#include "scene_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace vessra
{
    namespace
    {
        // Packs the values without gaps. Six floats with dimension 3 give a stride of 12 bytes and
        // a count of 2. The length of values should be a multiple of dimension, since the division
        // drops a partial element from Count.
        AnimAccessor MakeAccessor(const std::vector<float>& values, uint32_t dimension)
        {
            AnimAccessor accessor;
            accessor.Dimension = dimension;
            accessor.Stride    = dimension * sizeof(float);
            accessor.Count     = static_cast<uint32_t>(values.size() / dimension);
            accessor.Data.resize(values.size() * sizeof(float));
            std::memcpy(accessor.Data.data(), values.data(), accessor.Data.size());
            return accessor;
        }

        std::unique_ptr<AnimSampler> MakeSampler(const std::vector<float>& times, const std::vector<float>& values,
                                                 uint32_t dimension)
        {
            auto sampler   = std::make_unique<AnimSampler>();
            sampler->Input = MakeAccessor(times, 1);
            // Times must be in ascending order, because the first and last are taken as the range.
            // An empty list keeps the default range, as front() and back() are undefined on an
            // empty vector.
            if (!times.empty())
            {
                sampler->Input.Min.x = times.front();
                sampler->Input.Max.x = times.back();
            }
            sampler->Output = MakeAccessor(values, dimension);
            return sampler;
        }

        class AnimationComponentTest : public test::SceneFixture
        {
        protected:
            // An entity with an animation component playing Animations for node.
            AnimationComponent* MakeAnimated(uint32_t node, Entity* parent = nullptr)
            {
                auto data        = std::make_unique<AnimationComponentData>();
                data->NodeIndex  = node;
                data->Animations = &Animations;
                auto edb         = std::make_unique<EntityDataBlock>();
                edb->pEntity     = std::make_unique<Entity>(L"node", parent);
                // The component is spawned while data still owns its object. After the move two
                // lines down, data.get() would be null; the object itself stays at the same
                // address.
                edb->Components.push_back(AnimationComponentMgr::Get()->SpawnComponent(edb->pEntity.get(), data.get()));
                edb->ComponentsData.push_back(std::move(data));
                auto* component = static_cast<AnimationComponent*>(edb->Components.back().get());
                Owned.push_back(std::move(edb));
                return component;
            }

            // Channels are indexed by node, so a component made for node 1 plays Channels[1]. The
            // returned reference survives later additions, because the list holds pointers, but
            // not a clear of the list.
            Animation& AddAnimation(float duration, size_t channels)
            {
                Animations.push_back(std::make_unique<Animation>());
                Animations.back()->Duration = duration;
                Animations.back()->Channels.resize(channels);
                return *Animations.back();
            }

            // Takes the components off the manager before Owned frees them; the manager is reached
            // through Get() and is not part of the fixture, so it could otherwise keep dangling
            // pointers.
            ~AnimationComponentTest() override
            {
                for (auto& edb : Owned)
                {
                    for (auto& component : edb->Components)
                        AnimationComponentMgr::Get()->RemoveComponent(component.get());
                }
            }

            // Declared before Owned and therefore destroyed after it, so the component data's
            // pointer to this list stays valid while that data exists.
            std::vector<std::unique_ptr<Animation>>       Animations;
            std::vector<std::unique_ptr<EntityDataBlock>> Owned;
        };

        // Column 3 of a matrix holds the translation. Setting w to 0 lets the result be compared
        // with a plain x, y, z offset.
        Vec4 Translation(const Mat4& m) { return Vec4{m[3].x, m[3].y, m[3].z, 0.0f}; }
    } // namespace

    // Times outside the keys clamp to an end: before the first key the factor is 0 on the first
    // pair, and from the last key on both values are the last key. As a worked case, times 0, 0.1,
    // 0.2 and 1 at 0.3 s are bracketed by keys 2 and 3, so the factor is (0.3 - 0.2) / (1 - 0.2) =
    // 0.125 and the values are 20 and 30.
    TEST(AnimationKeyframesTest, FindsTheBracketingKeysAndBlend)
    {
        struct Case
        {
            const char*        name;
            std::vector<float> times;
            float              time;
            float              factor;
            float              value0, value1;
        };
        // Key values equal ten times their index.
        const Case cases[] = {
            {"between two keys", {0.0f, 1.0f}, 0.6f, 0.6f, 0.0f, 10.0f},
            {"on the first key", {0.0f, 1.0f}, 0.0f, 0.0f, 0.0f, 10.0f},
            {"before the first key", {0.5f, 1.0f}, 0.2f, 0.0f, 0.0f, 10.0f},
            {"on the last key", {0.0f, 1.0f, 2.0f}, 2.0f, 0.0f, 20.0f, 20.0f},
            {"after the last key", {0.0f, 1.0f, 2.0f}, 3.0f, 0.0f, 20.0f, 20.0f},
            {"even keys", {0.0f, 1.0f, 2.0f, 3.0f}, 2.25f, 0.25f, 20.0f, 30.0f},
            // Evenly spaced estimate lands on key 1 (0.9 s), past the time.
            {"uneven keys, estimate too late", {0.0f, 0.9f, 1.0f}, 0.6f, 0.6f / 0.9f, 0.0f, 10.0f},
            // Estimate lands on key 0, before the bracketing pair.
            {"uneven keys, estimate too early", {0.0f, 0.1f, 0.2f, 1.0f}, 0.3f, 0.125f, 20.0f, 30.0f},
            {"a single key", {0.0f}, 0.7f, 0.0f, 0.0f, 0.0f},
            {"two keys at one time", {1.0f, 1.0f}, 1.0f, 0.0f, 10.0f, 10.0f},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            std::vector<float> values;
            // With x set to ten times the index, the x of a returned value tells which key was
            // picked: 20 means key 2.
            for (size_t i = 0; i < c.times.size(); ++i)
                values.insert(values.end(), {10.0f * i, 0.0f, 0.0f});
            const auto      sampler = MakeSampler(c.times, values, 3);
            const Keyframes k       = AnimationComponent::GetKeyframes(*sampler, c.time);
            EXPECT_NEAR(k.Factor, c.factor, 1e-5f);
            // A NaN, such as 0 / 0 from two keys at the same time, fails these bounds too.
            EXPECT_GE(k.Factor, 0.0f);
            EXPECT_LE(k.Factor, 1.0f);
            EXPECT_NEAR(k.Value0.x, c.value0, 1e-5f);
            EXPECT_NEAR(k.Value1.x, c.value1, 1e-5f);
        }
    }

    TEST(AnimationKeyframesTest, ALyingCountNeverReadsPastTheData)
    {
        auto sampler = MakeSampler({0.0f, 1.0f}, {1, 2, 3, 4, 5, 6}, 3);
        sampler->Input.Count  = 1000;
        sampler->Output.Count = 1000;
        // Time 50 lies inside the claimed range of 0 to 100, so clamping to Max cannot hide a read
        // past the end. The data holds two keys, and the last real one, (4, 5, 6), must come back
        // on both sides.
        sampler->Input.Max.x  = 100.0f;
        const Keyframes k     = AnimationComponent::GetKeyframes(*sampler, 50.0f);
        EXPECT_EQ(k.Value0.x, 4.0f);
        EXPECT_EQ(k.Value1.x, 4.0f);
    }

    TEST(QuatSlerpTest, BlendsAlongTheShorterArc)
    {
        // The square root of one half is both the sine and the cosine of 45 degrees, so {0, 0, s,
        // s} is a turn of 90 degrees about z.
        const float s = std::sqrt(0.5f);
        // Identity to 90 degrees about z: halfway is 45 degrees.
        const Vec4 half = QuatSlerp(0.5f, {0, 0, 0, 1}, {0, 0, s, s});
        // A quaternion stores half the angle: 45 degrees becomes 22.5, or 0.3926991 radians.
        test::ExpectVecNear(half, {0, 0, std::sin(0.3926991f), std::cos(0.3926991f)}, 1e-6f);

        // The same rotation with opposite signs: no spin at any factor.
        for (float f : {0.0f, 0.3f, 1.0f})
        {
            const Vec4 r = QuatSlerp(f, {0, 0, s, s}, {0, 0, -s, -s});
            // A quaternion and its negation are the same rotation, so the sign is brought to a
            // positive w before comparing.
            test::ExpectVecNear(Scale(r, r.w < 0 ? -1.0f : 1.0f), {0, 0, s, s}, 1e-6f);
        }

        // Nearly equal rotations blend linearly and are not normalised.
        const Vec4 a = {0.0f, 0.0f, 0.0f, 1.0f};
        const Vec4 b = {0.0f, 0.0f, 0.04f, 0.9992f};
        // The linear midpoint has length of about 0.9998. Normalising it would raise w from 0.9996
        // to about 0.9998, far outside the 1e-7 tolerance, so this tells the two apart.
        test::ExpectVecNear(QuatSlerp(0.5f, a, b), {0.0f, 0.0f, 0.02f, 0.9996f}, 1e-7f);
    }

    TEST_F(AnimationComponentTest, SamplesTranslationRotationAndScaleAtTheClockModuloTheDuration)
    {
        Animation& animation = AddAnimation(1.0f, 2);
        animation.Channels[1].TranslationSampler = MakeSampler({0.0f, 1.0f}, {0, 0, 0, 10, 0, 0}, 3);
        AnimationComponent* component = MakeAnimated(1);

        component->UpdateAnimation(0, 0.6f);
        const Mat4 first = component->GetLocalTransform();
        // 1.6 modulo the duration of 1 is 0.6, so the pose must match the first one. At that time
        // x is 0.6 * 10 = 6.
        component->UpdateAnimation(0, 1.6f);
        test::ExpectMatrixNear(component->GetLocalTransform(), first, 1e-5f);
        test::ExpectVecNear(Translation(first), {6, 0, 0, 0}, 1e-5f);
    }

    TEST_F(AnimationComponentTest, MissingChannelsTakeIdentityRotationAndUnitScale)
    {
        const float s        = std::sqrt(0.5f);
        Animation& animation = AddAnimation(2.0f, 1);
        // Both keys hold the same rotation, so the sampled value does not depend on the time.
        animation.Channels[0].RotationSampler = MakeSampler({0.0f, 2.0f}, {0, 0, s, s, 0, 0, s, s}, 4);
        AnimationComponent* component = MakeAnimated(0);
        // This placement must be replaced, not combined with the sample. If it survived, the point
        // below would land at (5, 8, 5) instead of (0, 1, 0).
        component->SetLocalTransform(TranslationMatrix(5, 5, 5) * ScaleMatrix(3, 3, 3));

        component->UpdateAnimation(0, 1.0f);
        // 90 degrees about z only: no translation, unit scale.
        const Vec4 p = component->GetLocalTransform() * Vec4{1, 0, 0, 1};
        test::ExpectVecNear(p, {0, 1, 0, 1}, 1e-6f);
    }

    TEST_F(AnimationComponentTest, EmptyOrZeroLengthAnimationsLeaveTheTransformAlone)
    {
        const Mat4 placed = TranslationMatrix(1, 2, 3);

        SCOPED_TRACE("no channels at all");
        AddAnimation(0.0f, 0);
        AnimationComponent* noChannels = MakeAnimated(4);
        noChannels->SetLocalTransform(placed);
        noChannels->UpdateAnimation(0, 12.5f);
        // Zero tolerance: the matrix has to be left untouched, not rebuilt to something close.
        test::ExpectMatrixNear(noChannels->GetLocalTransform(), placed, 0.0f);

        // A single pose key: duration 0, held at its value rather than fmod(t, 0).
        Animations.clear();
        Animation& pose = AddAnimation(0.0f, 1);
        pose.Channels[0].TranslationSampler = MakeSampler({0.0f}, {7, 8, 9}, 3);
        AnimationComponent* posed = MakeAnimated(0);
        posed->UpdateAnimation(0, 3.3f);
        // fmod with a zero divisor gives NaN, which would spread through the matrix and be caught
        // here.
        EXPECT_TRUE(test::MatrixFinite(posed->GetLocalTransform()));
        test::ExpectVecNear(Translation(posed->GetLocalTransform()), {7, 8, 9, 0}, 0.0f);

        // A node outside the channel list and an animation index out of range.
        AnimationComponent* stranger = MakeAnimated(99);
        stranger->SetLocalTransform(placed);
        stranger->UpdateAnimation(0, 1.0f);
        // The list holds one animation with one channel, so animation 0 and node 0 are the valid
        // indices. Node 99 and animation 5 each miss on one of them.
        stranger->UpdateAnimation(5, 1.0f);
        test::ExpectMatrixNear(stranger->GetLocalTransform(), placed, 0.0f);
    }

    TEST_F(AnimationComponentTest, ManagerComposesWorldTransformsFromTheParentAsItStands)
    {
        AddAnimation(0.0f, 0); // nothing animates: the local transforms the loader set stay
        AnimationComponent* parent = MakeAnimated(0);
        AnimationComponent* child  = MakeAnimated(1, parent->GetOwner());
        parent->SetLocalTransform(TranslationMatrix(10, 0, 0));
        child->SetLocalTransform(TranslationMatrix(0, 1, 0));

        // The child is listed first: it composes with the parent's transform before this update.
        AnimationComponentMgr* mgr = AnimationComponentMgr::Get();
        // The order of these two calls sets the update order that the checks below depend on.
        mgr->AddComponent(child);
        mgr->AddComponent(parent);
        mgr->UpdateComponents(0.5);
        // The parent's entity is still at identity when the child composes, so the parent's offset
        // of 10 is missing from this first result.
        test::ExpectVecNear(Translation(child->GetOwner()->GetTransform()), {0, 1, 0, 0}, 0.0f);
        test::ExpectVecNear(Translation(parent->GetOwner()->GetTransform()), {10, 0, 0, 0}, 0.0f);

        mgr->UpdateComponents(0.5);
        // One update later the child picks up the parent's offset: (10, 0, 0) plus (0, 1, 0). The
        // previous transform keeps the result of the update before.
        test::ExpectVecNear(Translation(child->GetOwner()->GetTransform()), {10, 1, 0, 0}, 0.0f);
        test::ExpectVecNear(Translation(child->GetOwner()->GetPrevTransform()), {0, 1, 0, 0}, 0.0f);
        // Two updates of 0.5 s each.
        EXPECT_DOUBLE_EQ(mgr->GetRunningTime(), 1.0);
    }

    TEST_F(AnimationComponentTest, ACameraOnAnAnimatedNodeFollowsItsPathInsteadOfFlying)
    {
        // Node 0 slides along x and turns a quarter about y over 2 s; node 1 has no keys.
        const float s = std::sqrt(0.5f);
        Animation& animation = AddAnimation(2.0f, 2);
        animation.Channels[0].TranslationSampler = MakeSampler({0.0f, 2.0f}, {0, 1, 10, 4, 1, 10}, 3);
        animation.Channels[0].RotationSampler    = MakeSampler({0.0f, 2.0f}, {0, 0, 0, 1, 0, s, 0, s}, 4);

        // Node 0 tests the animated path. Node 1 has a channel without samplers and is the
        // control: there, the same key press must move the camera.
        for (const uint32_t node : {0u, 1u})
        {
            SCOPED_TRACE(node);
            // Looking down -z from where the path starts.
            ContentBlock* block  = MakeCameraBlock({0, 1, 10, 0}, {0, 1, 0, 0});
            Entity*       entity = FirstEntity(*block);
            auto          data   = std::make_unique<AnimationComponentData>();
            data->NodeIndex      = node;
            data->Animations     = &Animations;
            // Appended behind the camera component, so FirstComponent below still finds the
            // camera.
            block->EntityDataBlocks[0]->Components.push_back(AnimationComponentMgr::Get()->SpawnComponent(entity, data.get()));
            block->EntityDataBlocks[0]->ComponentsData.push_back(std::move(data));
            // Node 1 keeps its local transform, and the manager builds the entity's transform from
            // it. Without this line the camera would not start from its place in the block.
            static_cast<AnimationComponent*>(block->EntityDataBlocks[0]->Components.back().get())->SetLocalTransform(entity->GetTransform());
            Activate(block);
            auto* camera = static_cast<CameraComponent*>(FirstComponent(*block));
            ASSERT_EQ(TheScene->GetActiveCamera(), camera);

            // The user holds "fly right" through both frames.
            for (int frame = 0; frame < 2; ++frame)
            {
                Env.Input.KeysDown = uint64_t{1} << Key_D;
                // Components update before the scene, and two steps of 0.5 s bring the animation
                // to 1 s.
                Registry.UpdateAll(0.5);
                TheScene->Update(0.5, nullptr);
            }

            const auto pose = [&](float t) {
                // A quarter turn over 2 s: the half angle grows by pi / 8 a second.
                const float half = std::numbers::pi_v<float> * t / 8.0f;
                // The path covers 4 units in 2 s, hence 2t. At t = 1 the camera is at x = 2 and
                // has turned 45 degrees, with a half angle of pi / 8.
                return TranslationMatrix(2.0f * t, 1, 10) * RotationMatrix(Vec4{0, std::sin(half), 0, std::cos(half)});
            };
            if (node == 0)
            {
                test::ExpectMatrixNear(camera->GetInverseView(), pose(1.0f), 1e-5f);
                test::ExpectMatrixNear(camera->GetView() * pose(1.0f), Mat4::Identity(), 1e-5f);
                // A view matrix times its camera pose gives identity, so the previous view must
                // belong to the pose one frame earlier, at 0.5 s.
                test::ExpectMatrixNear(camera->GetPreviousView() * pose(0.5f), Mat4::Identity(), 1e-5f);
            }
            else
            {
                // Not animated: it flew right from where it stood, still looking down -z.
                const Mat4 inverseView = camera->GetInverseView();
                EXPECT_GT(inverseView[3].x, 0.0f);
                // Column 2 of the inverse view is the camera's backward axis, so +z here means it
                // looks down -z.
                test::ExpectVecNear(inverseView[2], {0, 0, 1, 0}, 1e-5f);
            }
            Deactivate(block);
        }
    }

} // namespace vessra
