#pragma once

namespace vessra
{
    class ContentBlock;

    // Second base of render modules that draw loaded content. The content manager makes both
    // calls, on the thread that loaded or unloads the block.
    class ContentListener
    {
    public:
        virtual ~ContentListener() = default;

        virtual void OnNewContentLoaded(ContentBlock* contentBlock) = 0;
        // Called before the block is released.
        virtual void OnContentUnloaded(ContentBlock* contentBlock) = 0;
    };

} // namespace vessra
