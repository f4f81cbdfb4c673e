/*
 * Checks how the UI manager merges sections of one name, removes a single registration again,
 * changes slider limits in place and drives its backend. An owner keeps its own UISection and
 * passes that same object to the register, update and unregister calls, because registering leaves
 * a record in the section's Registrations. Results are read back through GetSections and compared
 * by the addresses of the bound variables, since labels may repeat between owners. The section
 * tests use a manager with a null backend; the update test supplies a fake one.
 */
#include "core/ui_manager.h"

#include "config_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vessra
{
    namespace
    {
        using UIManagerTest = testing::ConfigFolderTest;

        UISection Section(const char* name, UISectionType type)
        {
            return UISection(name, type);
        }

        std::vector<std::string> SectionNames(const UIManager& manager)
        {
            std::vector<std::string> names;
            for (const UISection& section : manager.GetSections())
                names.push_back(section.SectionName);
            return names;
        }

        // Yields one address per element of the named section, in list order. An EnableCondition
        // wins over Data, which lets a separator be recognised by a marker variable; an element
        // with neither gives null, and an unknown name gives an empty list.
        std::vector<const void*> BoundData(const UIManager& manager, const std::string& name)
        {
            std::vector<const void*> data;
            for (const UISection& section : manager.GetSections())
            {
                if (section.SectionName != name)
                    continue;
                for (const UIElement& element : section.SectionElements)
                    data.push_back(element.EnableCondition ? static_cast<const void*>(element.EnableCondition) : element.Data);
            }
            return data;
        }

        // An owner in the style of a render module: a separator, then its own controls.
        struct Owner
        {
            // The elements store addresses of this object's own members, so an Owner must stay
            // where it was constructed while its section is in use; a copy would still point at
            // the source object's variables.
            explicit Owner(const char* sectionName)
                : Section(sectionName, UISectionType::Framework)
            {
                UIElement separator(UIElementType::Separator);
                separator.EnableCondition = &Visible; // identifies the owner's separator in the test
                // The separator takes index 0, the check box 1 and the slider 2. Tests rely on
                // this order and on three elements per owner.
                Section.SectionElements.push_back(separator);
                Section.RegisterCheckBoxElement("Enabled", &Enabled);
                Section.RegisterFloatSliderElement("Strength", &Strength, 0.0f, 1.0f);
            }

            bool      Visible  = true;
            bool      Enabled  = true;
            float     Strength = 0.5f;
            UISection Section;
        };

        // Holds a reference to the test's manager pointer instead of its value: the backend has to
        // exist before the manager that takes it over, so the pointer is filled in later, but
        // before the first Update that dereferences it.
        class FakeBackend final : public UIBackend
        {
        public:
            explicit FakeBackend(UIManager*& manager)
                : m_manager(manager)
            {
            }
            bool Ready() const override { return IsReady; }
            void Update(double) override
            {
                ++Updates;
                // Sampled in the middle of the call, because the flag is down again once the
                // manager's Update has returned.
                SeenUpdating = m_manager->IsUpdating();
            }
            bool MessageHandler(const void* message) override { return message != nullptr; }

            bool IsReady      = false;
            int  Updates      = 0;
            bool SeenUpdating = false;

        private:
            UIManager*& m_manager;
        };
    } // namespace

    // Framework sections are appended while sample sections are put first, so a later sample
    // section precedes an earlier one. The list grows from Post Processing to Blur, Post
    // Processing, then FPS Limiter at the end, then Compare at the front. The fifth registration
    // finds its name present and adds its element there.
    TEST_F(UIManagerTest, SampleSectionsGoInFrontAndFrameworkSectionsBehind)
    {
        UIManager manager(nullptr);
        UISection framework1 = Section("Post Processing", UISectionType::Framework);
        UISection sample1    = Section("Blur", UISectionType::Sample);
        UISection framework2 = Section("FPS Limiter", UISectionType::Framework);
        UISection sample2    = Section("Compare", UISectionType::Sample);
        // Merging keeps the first registration's place and type.
        UISection merged     = Section("Post Processing", UISectionType::Sample);
        bool      flag       = false;
        merged.RegisterCheckBoxElement("Extra", &flag);

        // Iterates over pointers so that registering works on the original sections and not on
        // copies in the list.
        for (UISection* section : { &framework1, &sample1, &framework2, &sample2, &merged })
            manager.RegisterUIElements(*section);

        EXPECT_EQ(SectionNames(manager), (std::vector<std::string>{ "Compare", "Blur", "Post Processing", "FPS Limiter" }));
        // Index 2 follows the two sample sections. The type is still Framework although the last
        // registration under this name said Sample.
        EXPECT_EQ(manager.GetSections()[2].SectionType, UISectionType::Framework);
        EXPECT_EQ(BoundData(manager, "Post Processing"), std::vector<const void*>{ &flag });
    }

    TEST_F(UIManagerTest, UnregisteringRemovesExactlyTheOwnersElements)
    {
        struct Case
        {
            const char*              Title;
            std::vector<int>         Registrations;   // owner index per registration, in order
            std::vector<int>         Unregistrations; // owner index per unregistration, in order
            std::vector<int>         Remaining;       // owners whose three elements remain, in order
        };
        // The twice-registered case shows which registration goes: the order is 0, 1, 0, and one
        // departure of owner 0 removes the newest, leaving 0, 1. Removing the oldest would leave
        // 1, 0 and fail.
        const std::vector<Case> cases = {
            { "first owner leaves", { 0, 1 }, { 0 }, { 1 } },
            { "second owner leaves", { 0, 1 }, { 1 }, { 0 } },
            { "owner registered twice leaves once", { 0, 1, 0 }, { 0 }, { 0, 1 } },
            { "interleaved departures", { 0, 1, 2 }, { 1, 0 }, { 2 } },
            { "everyone leaves", { 0, 1 }, { 1, 0 }, {} },
        };

        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Title);
            UIManager manager(nullptr);
            // Same section name, each starting with a separator and an "Enabled" check box.
            Owner owners[] = { Owner("Shared"), Owner("Shared"), Owner("Shared") };
            for (int owner : c.Registrations)
                manager.RegisterUIElements(owners[owner].Section);
            for (int owner : c.Unregistrations)
                manager.UnregisterUIElements(owners[owner].Section);

            std::vector<const void*> expected;
            // Expands an owner into its three addresses in constructor order; Visible stands for
            // the separator, so a separator taken from the wrong owner is noticed too.
            for (int owner : c.Remaining)
                expected.insert(expected.end(), { &owners[owner].Visible, &owners[owner].Enabled, &owners[owner].Strength });
            EXPECT_EQ(BoundData(manager, "Shared"), expected);
            // The section itself must disappear with its last element, as in the case where
            // everyone leaves.
            EXPECT_EQ(manager.GetSections().empty(), c.Remaining.empty());
        }
    }

    TEST_F(UIManagerTest, AnotherOwnersSameLookingElementsAreNeverTaken)
    {
        // Two owners whose sections look alike element for element; only the bound variables
        // tell them apart.
        UIManager manager(nullptr);
        bool      a = false;
        bool      b = false;
        UISection first("Shared", UISectionType::Sample);
        first.SectionElements.emplace_back(UIElementType::Text, "50% done");
        first.RegisterCheckBoxElement("Enabled", &a);
        UISection second = first;
        // The copy must not carry a registration of first, or the manager could take second for
        // it. Its check box at index 1 also still points to a until it is rebound to b.
        second.Registrations.clear();
        second.SectionElements[1].Data = &b;

        manager.RegisterUIElements(first);
        manager.RegisterUIElements(second);
        manager.UnregisterUIElements(second);
        // The null is the text element, which binds no variable; the address of a proves that the
        // remaining check box belongs to first.
        EXPECT_EQ(BoundData(manager, "Shared"), (std::vector<const void*>{ nullptr, &a }));

        // A copy of a registered section stands for its registration.
        UISection copy = first;
        // This copy was taken after registering, so it brings the Registrations entry along and
        // can remove what first added.
        manager.UnregisterUIElements(copy);
        EXPECT_TRUE(manager.GetSections().empty());
    }

    TEST_F(UIManagerTest, UnregisteringWhatWasNeverRegistered)
    {
        UIManager manager(nullptr);
        Owner     registered("Shared");
        Owner     stranger("Shared");
        manager.RegisterUIElements(registered.Section);

        // A section of the same name that this manager never stamped removes nothing.
        manager.UnregisterUIElements(stranger.Section);
        EXPECT_EQ(BoundData(manager, "Shared").size(), 3u);
        EXPECT_NE(LastMessage(LogLevel::Warning).find(L"UI section Shared holds no registration"), std::wstring::npos);

        Owner unknown("Missing");
        // Without any section of that name the call does not merely warn: it logs a fatal message
        // and throws an int.
        EXPECT_THROW(manager.UnregisterUIElements(unknown.Section), int);
        EXPECT_EQ(LastMessage(LogLevel::Fatal), L"Could not find UI section Missing for element unregistration");
    }

    TEST_F(UIManagerTest, SliderLimitsChangeInPlaceForTheLatestRegistrationOnly)
    {
        UIManager manager(nullptr);
        Owner     first("Shared");
        Owner     second("Shared");
        manager.RegisterUIElements(first.Section);
        manager.RegisterUIElements(second.Section);

        // Finds a slider by its bound variable, as both owners use the same label. The pair of -1
        // matches none of the expected limits, so a slider that has vanished fails the comparison.
        const auto limits = [&manager](const Owner& owner) {
            for (const UIElement& element : manager.GetSections()[0].SectionElements)
                if (element.Data == &owner.Strength)
                    return std::pair(element.Min.Float, element.Max.Float);
            return std::pair(-1.0f, -1.0f);
        };

        EXPECT_TRUE(manager.UpdateElementLimits(first.Section, "Strength", { .Float = 0.25f }, { .Float = 36.0f }));
        EXPECT_EQ(limits(first), std::pair(0.25f, 36.0f));
        // The other owner's slider of the same label keeps its limits; nothing is re-registered.
        EXPECT_EQ(limits(second), std::pair(0.0f, 1.0f));
        // Two owners with three elements each make six; a limit change done by registering again
        // would raise this count or the number of registrations.
        EXPECT_EQ(BoundData(manager, "Shared").size(), 6u);
        EXPECT_EQ(first.Section.Registrations.size(), 1u);
        // The owner's copy follows, so a later registration keeps the limits.
        EXPECT_FLOAT_EQ(first.Section.SectionElements[2].Max.Float, 36.0f);

        // Only sliders match: the check box of that label and unknown labels change nothing.
        EXPECT_FALSE(manager.UpdateElementLimits(first.Section, "Enabled", { .Float = 0.0f }, { .Float = 2.0f }));
        EXPECT_FALSE(manager.UpdateElementLimits(first.Section, "Missing", { .Float = 0.0f }, { .Float = 2.0f }));
        // The label Strength exists in the shared section, but this owner was never registered, so
        // the update must be refused.
        Owner stranger("Shared");
        EXPECT_FALSE(manager.UpdateElementLimits(stranger.Section, "Strength", { .Float = 0.0f }, { .Float = 9.0f }));
        EXPECT_EQ(limits(second), std::pair(0.0f, 1.0f));

        // After unregistering and registering again the new registration is the one updated.
        manager.UnregisterUIElements(first.Section);
        manager.RegisterUIElements(first.Section);
        // The limits come from the owner's updated copy; the constructor's values would have given
        // 0 and 1.
        EXPECT_EQ(limits(first), std::pair(0.25f, 36.0f));
        EXPECT_TRUE(manager.UpdateElementLimits(first.Section, "Strength", { .Float = 0.25f }, { .Float = 50.0f }));
        EXPECT_EQ(limits(first), std::pair(0.25f, 50.0f));
    }

    TEST_F(UIManagerTest, UpdateRunsTheBackendOnlyWhenReadyAndGuardsTheSectionList)
    {
        UIManager* self    = nullptr;
        auto       backend = std::make_unique<FakeBackend>(self);
        // Taken before the move: ownership passes to the manager but the object stays at its
        // address, so the reference holds as long as the manager lives.
        FakeBackend& fake  = *backend;
        UIManager  manager(std::move(backend));
        self = &manager;

        // The backend is not ready yet, so the frame must be skipped without calling it.
        manager.Update(0.016);
        EXPECT_EQ(fake.Updates, 0);
        fake.IsReady = true;
        manager.Update(0.016);
        EXPECT_EQ(fake.Updates, 1);
        EXPECT_TRUE(fake.SeenUpdating);
        EXPECT_FALSE(manager.IsUpdating());

        int message = 0;
        EXPECT_TRUE(manager.UIBackendMessageHandler(&message));
        // With no backend to ask, the manager reports the message as not consumed.
        EXPECT_FALSE(UIManager(nullptr).UIBackendMessageHandler(&message));
    }

    TEST_F(UIManagerTest, AddersFillTheirElements)
    {
        UISection section("Adders", UISectionType::Framework);
        bool      check  = false;
        float     value  = 0.0f;
        int32_t   count  = 0;
        int32_t   choice = 0;
        bool      enable = true;
        const std::vector<std::string> options = { "Orvane Tonemapper", "ACES" };
        int calls = 0;

        // The two arguments after the callback are the enable condition and the same-line flag,
        // checked below on element 0.
        section.RegisterCheckBoxElement("Check", &check, [&calls](void*) { ++calls; }, &enable, true);
        section.RegisterFloatSliderElement("Exposure", &value, 0.0f, 5.0f, {}, nullptr, false, "%.2f");
        section.RegisterIntSliderElement("Count", &count, -3, 9, {}, nullptr, false, "%d");
        section.RegisterComboElement("Tone Mapper", &choice, &options);
        // A null option list is accepted and leaves the element with no options.
        section.RegisterComboElement("Empty", &choice, nullptr);

        const std::vector<UIElement>& elements = section.SectionElements;
        ASSERT_EQ(elements.size(), 5u);
        EXPECT_EQ(elements[0].Type, UIElementType::CheckBox);
        EXPECT_EQ(elements[0].EnableCondition, &enable);
        EXPECT_TRUE(elements[0].SameLine);
        // The test plays the backend's part here, as registering alone does not run the callback;
        // calls must go from 0 to 1.
        elements[0].Callback(nullptr);
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(elements[1].IntSlider);
        EXPECT_FLOAT_EQ(elements[1].Max.Float, 5.0f);
        EXPECT_EQ(elements[1].Format, "%.2f");
        // IntSlider tells which member of Min and Max holds the limits: Int here, Float for the
        // slider before it.
        EXPECT_TRUE(elements[2].IntSlider);
        EXPECT_EQ(elements[2].Min.Int, -3);
        EXPECT_EQ(elements[2].Max.Int, 9);
        EXPECT_EQ(elements[3].Options, options);
        EXPECT_TRUE(elements[4].Options.empty());
        // A float slider without a maximum allows every finite value.
        EXPECT_EQ(UIElement(UIElementType::Slider).Max.Float, FLT_MAX);
    }

} // namespace vessra
