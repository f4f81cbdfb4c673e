/*
 * Checks how entities, components and their managers are registered, updated, linked and
 * destroyed. Small recording classes write to vectors that belong to the test, so a vector has to
 * outlive the objects that log to it. Spawning puts a component on its entity, while listing it in
 * the manager for updates is a separate call, and the test itself owns the component through a
 * unique_ptr. Managers and entities hold plain pointers, which is why several tests empty a
 * manager before leaving. Log messages are captured and compared, and fatal misuse is expected to
 * throw an int.
 */
#include "scene/component.h"
#include "scene/component_mgr_registry.h"
#include "scene/entity.h"
#include "scene/mesh_component.h"
#include "scene_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        using test::LogCapture;
        using test::TestSceneEnvironment;

        // Records every update and every destruction in shared logs.
        class RecordingComponent : public Component
        {
        public:
            // The owner is dereferenced for its name, so it must not be null. A null manager is
            // passed on to the base constructor, which BrokenOwnershipIsCritical relies on. A null
            // destroyed pointer turns the logging off.
            RecordingComponent(Entity* owner, ComponentMgr* manager, std::vector<std::wstring>* destroyed)
                : Component(owner, nullptr, manager)
                , m_ownerName(owner->GetName())
                , m_destroyed(destroyed)
            {
            }
            ~RecordingComponent() override
            {
                if (m_destroyed != nullptr)
                    m_destroyed->push_back(m_ownerName);
            }
            void Update(double) override { ++Updates; }

            int Updates = 0;

        private:
            std::wstring               m_ownerName; // the owner may be gone first
            // Not owned and may be null. Tests declare the vector before the component, so it
            // still exists when the destructor writes to it.
            std::vector<std::wstring>* m_destroyed;
        };

        // Takes its type name at run time, so one class can stand for several component types in
        // the same registry.
        class RecordingMgr : public ComponentMgr
        {
        public:
            RecordingMgr(std::wstring type, std::vector<std::wstring>* order)
                : m_type(std::move(type))
                , m_order(order)
            {
            }
            // Attaches the component to the entity but does not list it in this manager; the
            // caller does that with AddComponent. Ownership goes to the caller, and the entity
            // keeps a plain pointer. The data argument is ignored.
            std::unique_ptr<Component> SpawnComponent(Entity* owner, ComponentData*) override
            {
                auto component = std::make_unique<RecordingComponent>(owner, this, nullptr);
                owner->AddComponent(component.get());
                return component;
            }
            // The pointer refers to m_type's own buffer and is valid as long as the manager lives.
            const wchar_t* GetComponentType() const override { return m_type.c_str(); }
            void           UpdateComponents(double deltaTime) override
            {
                // Logged ahead of the base call, so the vector shows the order in which managers
                // are reached, even those with nothing listed.
                if (m_order != nullptr)
                    m_order->push_back(m_type);
                // The base class updates the listed components; without this call their Updates
                // counters would stay at 0.
                ComponentMgr::UpdateComponents(deltaTime);
            }

        private:
            std::wstring               m_type;
            std::vector<std::wstring>* m_order;
        };

        class CountingEntity : public Entity
        {
        public:
            CountingEntity(const wchar_t* name, Entity* parent, std::vector<std::wstring>* deleted)
                : Entity(name, parent)
                , m_deleted(deleted)
            {
            }
            // The Entity part is still intact while this body runs, so the name can be read.
            // Unlike in RecordingComponent, the log pointer is not tested and must not be null.
            ~CountingEntity() override { m_deleted->push_back(GetName()); }

        private:
            std::vector<std::wstring>* m_deleted;
        };
    } // namespace

    TEST(ComponentMgrRegistryTest, UpdatesInTypeNameOrderWhateverTheRegistrationOrder)
    {
        const std::vector<std::wstring> expected = {L"AnimationComponent", L"CameraComponent", L"LightComponent",
                                                    L"MeshComponent", L"ParticleSpawnerComponent"};
        // A fixed seed repeats the same shuffles on each run, so a failing round can be
        // reproduced.
        std::mt19937 random(7);
        for (int round = 0; round < 5; ++round)
        {
            std::vector<std::wstring> registration = expected;
            std::shuffle(registration.begin(), registration.end(), random);

            // Declared before the registry, because the managers in it keep a pointer to this
            // vector.
            std::vector<std::wstring> order;
            ComponentMgrRegistry      registry;
            for (const std::wstring& type : registration)
                registry.Register(std::make_unique<RecordingMgr>(type, &order));
            registry.UpdateAll(0.016);
            // Comparing the whole vector also catches a manager that was skipped or updated twice.
            EXPECT_EQ(order, expected);
        }
    }

    TEST(ComponentMgrRegistryTest, RegistersTheSingletonAndClearsItAtShutdown)
    {
        LogCapture log;
        {
            ComponentMgrRegistry registry;
            MeshComponentMgr*    mgr = registry.Register<MeshComponentMgr>();
            EXPECT_EQ(MeshComponentMgr::Get(), mgr);
            EXPECT_EQ(registry.Find(L"MeshComponent"), mgr);

            // A second registration of the type is refused and keeps the first.
            EXPECT_EQ(registry.Register<MeshComponentMgr>(), mgr);
            EXPECT_EQ(MeshComponentMgr::Get(), mgr);
            EXPECT_EQ(registry.Count(), 1u);

            // Shutting down inside the block shows that this call clears the singleton, not the
            // registry's destructor.
            registry.ShutdownAll();
            EXPECT_EQ(MeshComponentMgr::Get(), nullptr);
        }
        // The log was opened outside the block, so the count also covers the registry's
        // destructor: one error in total.
        EXPECT_TRUE(log.Messages(LogLevel::Error).size() == 1);
    }

    TEST(ComponentMgrTest, SingletonMisuseIsReported)
    {
        LogCapture       log;
        MeshComponentMgr first;
        first.Initialize();
        MeshComponentMgr second;
        // The refused manager must not replace the first one, which the next line checks.
        EXPECT_THROW(second.Initialize(), int);
        EXPECT_EQ(MeshComponentMgr::Get(), &first);
        first.Shutdown();
        // The repeated call is deliberate: the singleton is already null, which logs an error but
        // does not throw.
        first.Shutdown();

        const auto fatal = log.Messages(LogLevel::Fatal);
        ASSERT_EQ(fatal.size(), 1u);
        EXPECT_EQ(fatal[0], L"MeshComponentMgr instance is non-null. Component managers can ONLY be created through framework registration using RegisterComponentManager<>()");
        const auto errors = log.Messages(LogLevel::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], L"MeshComponentMgr instance is null. Component managers can ONLY be destroyed through framework shutdown");
    }

    TEST(ComponentMgrTest, SpawnedComponentIsOnTheEntityAtOnceButListedOnlyWhenAdded)
    {
        RecordingMgr mgr(L"MeshComponent", nullptr);
        RecordingMgr other(L"LightComponent", nullptr);
        Entity       entity(L"e", nullptr);

        std::unique_ptr<Component> first  = mgr.SpawnComponent(&entity, nullptr);
        std::unique_ptr<Component> second = mgr.SpawnComponent(&entity, nullptr);
        // Two components of the same manager are attached; the lookup returns the one added first.
        EXPECT_EQ(entity.GetComponent(&mgr), first.get());
        EXPECT_EQ(entity.GetComponent(&other), nullptr);
        EXPECT_EQ(mgr.GetComponent(&entity), nullptr);

        mgr.UpdateComponents(0.0);
        EXPECT_EQ(static_cast<RecordingComponent*>(first.get())->Updates, 0);

        mgr.AddComponent(first.get());
        EXPECT_EQ(mgr.GetComponent(&entity), first.get());
        mgr.UpdateComponents(0.0);
        EXPECT_EQ(static_cast<RecordingComponent*>(first.get())->Updates, 1);
        EXPECT_EQ(static_cast<RecordingComponent*>(second.get())->Updates, 0);

        // The manager is destroyed after the components here, so its list has to be emptied while
        // the pointer is still valid.
        mgr.RemoveComponent(first.get());
    }

    TEST(ComponentMgrTest, RemovingFromTheMiddleKeepsTheOrderAndMissesAreErrorsOnlyWhileRunning)
    {
        TestSceneEnvironment env;
        LogCapture           log;
        RecordingMgr         mgr(L"MeshComponent", nullptr);
        Entity               entity(L"e", nullptr);
        std::vector<std::unique_ptr<Component>> components;
        for (int i = 0; i < 4; ++i)
        {
            components.push_back(mgr.SpawnComponent(&entity, nullptr));
            mgr.AddComponent(components.back().get());
        }

        mgr.RemoveComponent(components[1].get());
        // Removing index 1 has to leave 0, 2, 3. Filling the gap with the last element would give
        // 0, 3, 2 and fail.
        const std::vector<Component*> expected = {components[0].get(), components[2].get(), components[3].get()};
        EXPECT_EQ(mgr.GetComponentList(), expected);

        // Removing an unlisted component is silent while the environment is not running, and the
        // same call is an error once it is.
        env.Running = false;
        mgr.RemoveComponent(components[1].get());
        EXPECT_TRUE(log.Messages(LogLevel::Error).empty());

        env.Running = true;
        mgr.RemoveComponent(components[1].get());
        const auto errors = log.Messages(LogLevel::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], L"Could not find component for removal");
        EXPECT_EQ(mgr.GetComponentList(), expected);

        // Walks the separate expected vector, since removal changes the manager's own list.
        for (Component* component : expected)
            mgr.RemoveComponent(component);
    }

    TEST(ComponentMgrTest, DestroyingAManagerThatStillListsComponentsLeavesThemAlone)
    {
        LogCapture                log;
        std::vector<std::wstring> destroyed;
        Entity                    entity(L"e", nullptr);
        auto                      mgr       = std::make_unique<RecordingMgr>(L"MeshComponent", nullptr);
        auto                      component = std::make_unique<RecordingComponent>(&entity, mgr.get(), &destroyed);
        mgr->AddComponent(component.get());
        mgr.reset();

        // The component is still held by its unique_ptr, so an entry here could only come from the
        // manager deleting it.
        EXPECT_TRUE(destroyed.empty());
        const auto errors = log.Messages(LogLevel::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], L"Component Manager is not empty at destruction time!");
    }

    TEST(ComponentTest, BrokenOwnershipIsCritical)
    {
        LogCapture   log;
        RecordingMgr mgr(L"MeshComponent", nullptr);
        Entity       owner(L"owner", nullptr);
        Entity       stranger(L"stranger", nullptr);

        // The base constructor throws, so no component comes to exist and its destructor does not
        // run.
        EXPECT_THROW(RecordingComponent(&owner, nullptr, nullptr), int);
        RecordingComponent component(&owner, &mgr, nullptr);
        EXPECT_THROW(stranger.AddComponent(&component), int);
        // The ownership check comes before the append, so the refused component leaves no trace.
        EXPECT_TRUE(stranger.GetComponents().empty());

        const auto fatal = log.Messages(LogLevel::Fatal);
        ASSERT_EQ(fatal.size(), 2u);
        EXPECT_EQ(fatal[0], L"The component manager is null");
        EXPECT_EQ(fatal[1], L"Appending a component which belongs to another entity.");
    }

    TEST(EntityTest, DeletingAnEntityDeletesItsSubtreeButNoComponent)
    {
        std::vector<std::wstring> deletedEntities;
        std::vector<std::wstring> deletedComponents;
        RecordingMgr              mgr(L"MeshComponent", nullptr);
        // Declared after the log vector and the manager, so the components are destroyed first and
        // can still write to the log.
        std::vector<std::unique_ptr<Component>> components;

        auto root  = std::make_unique<CountingEntity>(L"root", nullptr, &deletedEntities);
        auto* child = root->AddChild(std::make_unique<CountingEntity>(L"child", root.get(), &deletedEntities));
        child->AddChild(std::make_unique<CountingEntity>(L"grandchild", child, &deletedEntities));
        root->AddChild(std::make_unique<CountingEntity>(L"sibling", root.get(), &deletedEntities));
        for (Entity* e : {static_cast<Entity*>(root.get()), child})
        {
            components.push_back(std::make_unique<RecordingComponent>(e, &mgr, &deletedComponents));
            e->AddComponent(components.back().get());
        }

        root.reset();
        // Sorted because the order of deletion within the subtree is not part of what is tested.
        std::sort(deletedEntities.begin(), deletedEntities.end());
        EXPECT_EQ(deletedEntities, (std::vector<std::wstring>{L"child", L"grandchild", L"root", L"sibling"}));
        EXPECT_TRUE(deletedComponents.empty());
    }

    TEST(EntityTest, StartsActiveWithIdentityTransforms)
    {
        Entity parent(L"parent", nullptr);
        Entity entity(L"entity", &parent);
        EXPECT_TRUE(entity.IsActive());
        EXPECT_EQ(entity.GetParent(), &parent);
        EXPECT_EQ(entity.GetName(), L"entity");
        // The previous transform is defined before any loader or animation sets it.
        test::ExpectMatrixNear(entity.GetTransform(), Mat4::Identity(), 0.0f);
        test::ExpectMatrixNear(entity.GetPrevTransform(), Mat4::Identity(), 0.0f);
        // Passing a parent to the constructor sets the upward link alone; the parent's child list
        // is filled through AddChild.
        EXPECT_TRUE(parent.GetChildren().empty());
    }

} // namespace vessra
