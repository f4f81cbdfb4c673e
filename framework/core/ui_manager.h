#pragma once

#include "ui_backend.h"
#include "ui_section.h"

#include <atomic>
#include <memory>
#include <vector>

namespace vessra
{
    // Keeps the registered UI sections in display order and runs the backend once per frame.
    // Registration happens on the main thread, never while the backend draws.
    class UIManager
    {
    public:
        // backend may be null: nothing is drawn then.
        explicit UIManager(std::unique_ptr<UIBackend> backend);
        virtual ~UIManager();

        UIManager(const UIManager&)            = delete;
        UIManager& operator=(const UIManager&) = delete;

        // Appends copies of the section's elements to the registered section of the same name,
        // else adds the section (Sample sections in front of all, Framework sections behind all).
        // Records the registration in section, so that unregistering removes exactly these
        // elements.
        void RegisterUIElements(UISection& section);

        // Removes the elements that the latest registration of section (or of a copy of it) added,
        // and the registered section once it holds no elements.
        void UnregisterUIElements(UISection& section);

        // Sets the limits of the slider labelled label among the elements that the latest
        // registration of section added (and of section's own copy), in place: the section keeps
        // its registration and its place. Read as Int for an integer slider, Float otherwise.
        // False when that registration holds no such slider.
        bool UpdateElementLimits(UISection& section, const std::string& label, UISliderLimit min, UISliderLimit max);

        // One UI frame, when the backend is ready.
        void Update(double deltaTime);

        // Forwards a window message to the backend; true when it consumed the message.
        bool UIBackendMessageHandler(const void* message);

        const std::vector<UISection>& GetSections() const { return m_sections; }
        UIBackend*                    GetBackend() const { return m_backend.get(); }
        bool                          IsUpdating() const { return m_updating.load(); }

    private:
        std::unique_ptr<UIBackend> m_backend;
        std::vector<UISection>     m_sections;
        std::atomic_bool           m_updating = false;
    };

} // namespace vessra
