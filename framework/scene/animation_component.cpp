/*
 * Plays keyframed translation, rotation and scale on entities. The manager advances one shared
 * clock and hands it to its components, which wrap it to the clip length, find the two keys around
 * that time, blend them and store a local matrix. Once all of them are sampled, a second pass
 * multiplies each local matrix by the parent's transform and writes the result to the entity. A
 * node with no usable keys keeps its last local matrix.
 */
#include "animation_component.h"

#include "animation.h"
#include "core/math/matrix_ops.h"
#include "entity.h"

#include <algorithm>
#include <cmath>

namespace vessra
{
    namespace
    {
        // Below this angle sin(theta) loses precision; a plain blend is as good.
        constexpr float kSlerpLinearThreshold = 0.999f;

        constexpr Vec4 kIdentityRotation = {0.0f, 0.0f, 0.0f, 1.0f};
        constexpr Vec4 kUnitScale        = {1.0f, 1.0f, 1.0f, 0.0f};

        Vec4 ReadVec4(const AnimAccessor& accessor, uint32_t index)
        {
            float values[4];
            // The return value can be ignored because a failed read leaves all four values at
            // zero.
            accessor.ReadElement(index, values);
            return Vec4{values[0], values[1], values[2], values[3]};
        }

        float KeyTime(const AnimAccessor& input, uint32_t index)
        {
            float values[4];
            input.ReadElement(index, values);
            return values[0];
        }

        Vec4 Lerp(const Vec4& a, const Vec4& b, float f) { return Add(Scale(a, 1.0f - f), Scale(b, f)); }

        // A sampler that has no key to read acts as if it were absent.
        bool HasKeys(const AnimSampler* sampler)
        {
            return sampler != nullptr && sampler->Input.ElementCount() > 0 && sampler->Output.ElementCount() > 0;
        }
    } // namespace

    AnimationComponent::AnimationComponent(Entity* owner, ComponentData* data, ComponentMgr* manager)
        : Component(owner, data, manager)
        , m_data(static_cast<AnimationComponentData*>(data))
    {
    }

    void AnimationComponent::Update(double time) { UpdateAnimation(0, static_cast<float>(time)); }

    void AnimationComponent::UpdateAnimation(uint32_t animationIndex, float time)
    {
        if (m_data == nullptr || m_data->Animations == nullptr || animationIndex >= m_data->Animations->size())
            return;
        const Animation* animation = (*m_data->Animations)[animationIndex].get();
        if (animation == nullptr || m_data->NodeIndex >= animation->Channels.size())
            return;

        // A zero-length clip (a single pose key) is held at its start rather than taking
        // fmod(t, 0), which is NaN.
        float t = 0.0f;
        // With a Duration of 2.5, a time of 6 wraps to 1. A time or duration that is not finite
        // holds the clip at 0, so NaN does not reach the key search.
        if (animation->Duration > 0.0f && std::isfinite(animation->Duration) && std::isfinite(time))
            t = std::fmod(time, animation->Duration);

        const AnimChannel& channel     = animation->Channels[m_data->NodeIndex];
        const AnimSampler* translation = channel.TranslationSampler.get();
        const AnimSampler* rotation    = channel.RotationSampler.get();
        const AnimSampler* scale       = channel.ScaleSampler.get();
        // This test has to come before the matrix is rebuilt. Past it, a property without keys
        // takes its neutral value (no translation, identity rotation, unit scale), so a node with
        // no keys at all would lose its stored transform.
        if (!HasKeys(translation) && !HasKeys(rotation) && !HasKeys(scale))
            return;

        Vec4 T = {};
        if (HasKeys(translation))
        {
            const Keyframes k = GetKeyframes(*translation, t);
            T                 = Lerp(k.Value0, k.Value1, k.Factor);
        }

        Vec4 R = kIdentityRotation;
        if (HasKeys(rotation))
        {
            const Keyframes k = GetKeyframes(*rotation, t);
            R                 = QuatSlerp(k.Factor, k.Value0, k.Value1);
        }

        Vec4 S = kUnitScale;
        if (HasKeys(scale))
        {
            const Keyframes k = GetKeyframes(*scale, t);
            S                 = Lerp(k.Value0, k.Value1, k.Factor);
        }

        // Scale applies first, then rotation, then translation, so the translation is neither
        // scaled nor turned.
        m_localTransform = TranslationMatrix(T.x, T.y, T.z) * RotationMatrix(R) * ScaleMatrix(S.x, S.y, S.z);
    }

    // Makes the same tests as UpdateAnimation with index 0, the animation Update plays. The two
    // must agree, because a camera on this node stops taking input when the result is true.
    bool AnimationComponent::DrivesNode() const
    {
        if (m_data == nullptr || m_data->Animations == nullptr || m_data->Animations->empty())
            return false;
        const Animation* animation = m_data->Animations->front().get();
        if (animation == nullptr || m_data->NodeIndex >= animation->Channels.size())
            return false;
        const AnimChannel& channel = animation->Channels[m_data->NodeIndex];
        return HasKeys(channel.TranslationSampler.get()) || HasKeys(channel.RotationSampler.get()) || HasKeys(channel.ScaleSampler.get());
    }

    Keyframes AnimationComponent::GetKeyframes(const AnimSampler& sampler, float time)
    {
        Keyframes      result;
        const uint32_t n = sampler.Input.ElementCount();
        const uint32_t m = sampler.Output.ElementCount();
        if (n == 0 || m == 0)
            return result;

        const float first = sampler.Input.Min.x;
        const float last  = sampler.Input.Max.x;

        // Estimate as if the keys were evenly spaced, ...
        uint32_t k = 0;
        // Min and Max only choose where the search starts; the walk below settles the pair. For
        // keys at 0, 1, 2 and 10 and a time of 5, the estimate is 5 / 10 * 3 = 1.5, cut to 1. The
        // forward walk moves to 2, and the factor becomes (5 - 2) / (10 - 2) = 0.375.
        if (time > last)
            k = n - 1;
        else if (time > first && last > first)
            k = std::min(n - 1, static_cast<uint32_t>((time - first) / (last - first) * static_cast<float>(n - 1)));

        // ... then walk to the pair that really brackets the time, so uneven keys never give a
        // factor outside 0 .. 1.
        while (k > 0 && KeyTime(sampler.Input, k) > time)
            --k;
        // A time exactly on a key starts at that key with factor 0; of several keys sharing a
        // time, the last one wins.
        while (k + 1 < n && KeyTime(sampler.Input, k + 1) <= time)
            ++k;

        const uint32_t k0 = k;
        const uint32_t k1 = std::min(n - 1, k + 1);
        // Output may hold fewer elements than Input, so both indices are held to its last element.
        result.Value0     = ReadVec4(sampler.Output, std::min(k0, m - 1));
        result.Value1     = ReadVec4(sampler.Output, std::min(k1, m - 1));
        if (k0 == k1)
        {
            result.Value1 = result.Value0;
            return result;
        }

        const float t0   = KeyTime(sampler.Input, k0);
        const float t1   = KeyTime(sampler.Input, k1);
        const float span = t1 - t0;
        const float f    = span > 0.0f ? (time - t0) / span : 0.0f;
        // A time before the first key gives a negative factor, which the clamp turns into holding
        // the first value.
        result.Factor    = std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 0.0f;
        return result;
    }

    std::unique_ptr<Component> AnimationComponentMgr::SpawnComponent(Entity* owner, ComponentData* data)
    {
        auto component = std::make_unique<AnimationComponent>(owner, data, this);
        owner->AddComponent(component.get());
        return component;
    }

    void AnimationComponentMgr::UpdateComponents(double deltaTime)
    {
        m_runningTime += deltaTime;
        for (Component* component : m_components)
            component->Update(m_runningTime);

        for (Component* component : m_components)
        {
            Entity*       owner  = component->GetOwner();
            const Entity* parent = owner->GetParent();
            const Mat4    parentTransform = parent != nullptr ? parent->GetTransform() : Mat4::Identity();
            owner->SetPrevTransform(owner->GetTransform());
            // The unchecked cast relies on this manager's list holding nothing but
            // AnimationComponents. A parent listed earlier already has its new transform at this
            // point.
            owner->SetTransform(parentTransform * static_cast<AnimationComponent*>(component)->GetLocalTransform());
        }
    }

    Vec4 QuatSlerp(float factor, const Vec4& q0In, const Vec4& q1)
    {
        Vec4  q0 = q0In;
        float c  = q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w;
        if (c < 0.0f)
        {
            q0 = Scale(q0, -1.0f);
            c  = -c;
        }

        // For c = 0 and factor 0.5 both weights are sin(pi/4) / 1, about 0.707, which keeps unit
        // length. As c nears 1, sinTheta nears 0 and the divisions would break down.
        if (c < kSlerpLinearThreshold)
        {
            const float theta    = std::acos(c);
            const float sinTheta = std::sin(theta);
            return Add(Scale(q0, std::sin((1.0f - factor) * theta) / sinTheta),
                       Scale(q1, std::sin(factor * theta) / sinTheta));
        }
        return Add(Scale(q0, 1.0f - factor), Scale(q1, factor));
    }

} // namespace vessra
