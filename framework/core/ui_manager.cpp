/*
 * Merges sections handed in by different owners into one display list, keyed by section name, and
 * runs the backend's frame. Each registration draws a fresh number that is stamped on the copied
 * elements and pushed onto the caller's section; unregistering and limit changes use that number
 * to find their own elements again. While the backend's frame runs, an atomic flag is up, and the
 * three methods that change the list assert that it is down, since the list must not change under
 * a backend walking it.
 */
#include "ui_manager.h"

#include "assert.h"
#include "string_utils.h"

#include <algorithm>

namespace vessra
{
    namespace
    {
        // Registration identities are process-wide, so a section stamped by one manager can never
        // match the elements of another registration.
        std::atomic<uint64_t> g_nextRegistrationID = 1;

        // Called first in each method that edits the sections, so a control's callback that
        // registers or unregisters during the backend's frame trips the assert before anything is
        // changed.
        void CheckNotUpdating(const std::atomic_bool& updating)
        {
            Assert(AssertLevel::Critical, !updating.load(), L"UI element stack cannot be updated during UI update cycle.");
        }

        // Clears the flag however the backend's frame ends.
        class UpdatingScope
        {
        public:
            explicit UpdatingScope(std::atomic_bool& flag)
                : m_flag(flag)
            {
                m_flag.store(true);
            }
            ~UpdatingScope() { m_flag.store(false); }

            UpdatingScope(const UpdatingScope&)            = delete;
            UpdatingScope& operator=(const UpdatingScope&) = delete;

        private:
            std::atomic_bool& m_flag;
        };
    } // namespace

    UIManager::UIManager(std::unique_ptr<UIBackend> backend)
        : m_backend(std::move(backend))
    {
    }

    UIManager::~UIManager() = default;

    void UIManager::RegisterUIElements(UISection& section)
    {
        // Comes before the number is drawn and recorded, so the check precedes every change to the
        // caller's section as well as to the list.
        CheckNotUpdating(m_updating);

        const uint64_t registration = g_nextRegistrationID.fetch_add(1);
        section.Registrations.push_back(registration);

        // The name alone decides the match: a section of the same name takes the elements even if
        // its type differs, and it keeps its own type and place.
        auto target = std::find_if(m_sections.begin(), m_sections.end(),
                                   [&section](const UISection& existing) { return existing.SectionName == section.SectionName; });
        if (target == m_sections.end())
        {
            // Starts with no elements; the loop below fills new and existing sections alike. A new
            // Sample section goes to the very front, so registering Framework A, then Samples S
            // and T gives T, S, A. Inserting can invalidate iterators, hence target is taken from
            // insert's result.
            UISection created(section.SectionName, section.SectionType);
            target = section.SectionType == UISectionType::Sample ? m_sections.insert(m_sections.begin(), std::move(created))
                                                                  : m_sections.insert(m_sections.end(), std::move(created));
        }

        for (const UIElement& element : section.SectionElements)
        {
            UIElement& added    = target->SectionElements.emplace_back(element);
            // Stamps the copy in the list, not the caller's element, so the caller can register
            // the same section again under another number.
            added.RegistrationID = registration;
        }
    }

    void UIManager::UnregisterUIElements(UISection& section)
    {
        CheckNotUpdating(m_updating);

        auto target = std::find_if(m_sections.begin(), m_sections.end(),
                                   [&section](const UISection& existing) { return existing.SectionName == section.SectionName; });
        if (target == m_sections.end())
        {
            const std::wstring name = StringToWString(section.SectionName);
            CriticalError(L"Could not find UI section %ls for element unregistration", name.c_str());
        }

        if (section.Registrations.empty())
        {
            const std::wstring name = StringToWString(section.SectionName);
            LogWarning(L"UI section %ls holds no registration to remove; nothing was unregistered", name.c_str());
            return;
        }

        // Only this registration's elements go: another owner's elements in the same section keep
        // their place even when they look alike (a shared separator, the same label).
        const uint64_t registration = section.Registrations.back();
        // Registrations act as a stack: with 4 and 7 recorded, the first call removes the elements
        // of 7 and the next those of 4.
        section.Registrations.pop_back();

        std::vector<UIElement>& elements = target->SectionElements;
        // Compacts the kept elements forward in their order, and the erase below cuts off the
        // tail: elements stamped 1, 2, 1, 3 become 2, 3 when registration 1 goes.
        const auto removedFrom = std::remove_if(elements.begin(), elements.end(), [registration](const UIElement& element) {
            return element.RegistrationID == registration;
        });
        elements.erase(removedFrom, elements.end());
        // Dropping the empty section also gives up its place; a later registration under this name
        // is positioned anew by its type.
        if (elements.empty())
            m_sections.erase(target);
    }

    bool UIManager::UpdateElementLimits(UISection& section, const std::string& label, UISliderLimit min, UISliderLimit max)
    {
        CheckNotUpdating(m_updating);

        const auto isSlider = [&label](const UIElement& element) { return element.Type == UIElementType::Slider && element.Label == label; };
        // The caller's own copy changes even when it holds no registration, so a later
        // RegisterUIElements carries the new limits although this call returns false. Every slider
        // with the label is changed, and the bound variable is not clamped here.
        for (UIElement& element : section.SectionElements)
        {
            if (isSlider(element))
            {
                element.Min = min;
                element.Max = max;
            }
        }

        if (section.Registrations.empty())
            return false;
        const uint64_t registration = section.Registrations.back();
        bool           updated      = false;
        for (UISection& registered : m_sections)
        {
            if (registered.SectionName != section.SectionName)
                continue;
            for (UIElement& element : registered.SectionElements)
            {
                // The label alone is not enough, as another owner may have a slider of the same
                // label in this section. Elements from earlier registrations of the same section
                // keep their old limits too.
                if (element.RegistrationID == registration && isSlider(element))
                {
                    element.Min = min;
                    element.Max = max;
                    updated     = true;
                }
            }
        }
        return updated;
    }

    void UIManager::Update(double deltaTime)
    {
        if (!m_backend || !m_backend->Ready())
            return;
        // Must be a named object: it holds the flag up until the function returns, also when the
        // backend throws. The early return above never raises it.
        UpdatingScope updating(m_updating);
        m_backend->Update(deltaTime);
    }

    bool UIManager::UIBackendMessageHandler(const void* message)
    {
        // Without a backend the message counts as not consumed. Unlike Update, this does not ask
        // whether the backend is ready.
        return m_backend ? m_backend->MessageHandler(message) : false;
    }

} // namespace vessra
