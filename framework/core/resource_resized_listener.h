#pragma once

namespace vessra
{
    // An object whose GPU views depend on the size of resizable resources. It adds itself to the
    // framework with Framework::AddResourceResizedListener once it depends on sizes; its
    // destructor takes it out again.
    class ResourceResizedListener
    {
    public:
        virtual ~ResourceResizedListener();

        // Re-creates the size-dependent views; called after every resize, on the main thread.
        virtual void OnResourceResized() = 0;

    protected:
        ResourceResizedListener() = default;
        ResourceResizedListener(const ResourceResizedListener&) = default;
        ResourceResizedListener& operator=(const ResourceResizedListener&) = default;
    };

} // namespace vessra
