#pragma once

#include <memory>

namespace Calypter::Common
{

/** The process's one Interface: made as a Default on first use unless one
    was put in place before (tests put their own in place). Main thread only. */
template <typename Interface, typename Default>
class ReplaceableInstance
{
public:
    static Interface& get()
    {
        auto& instance = slot();
        if (instance == nullptr)
            instance = std::make_unique<Default>();
        return *instance;
    }

    static void set(std::unique_ptr<Interface> instance) { slot() = std::move(instance); }

private:
    static std::unique_ptr<Interface>& slot()
    {
        static std::unique_ptr<Interface> instance;
        return instance;
    }
};

} // namespace Calypter::Common
