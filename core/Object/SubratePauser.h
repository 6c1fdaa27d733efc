#pragma once

#include "Context/Context.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/ServerObject.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace Calypter
{

/** Brackets a structural change of its target with a pause of the target's
    sub-rate processing: a pause step (count + 1, the target's
    adjustEditDepth(+1)) and a resume step (count - 1, adjustEditDepth(-1)),
    each run on the engine's edit-transaction thread and waited for, with the
    change itself run on the caller's thread between them. The change runs
    directly when a pause is already in place, when the target has no parent,
    or when the parent may change engine-read state directly. */
template <class T>
class SubratePauser
{
public:
    explicit SubratePauser(T& pausedObject) : target(pausedObject) {}
    SubratePauser(const SubratePauser&) = delete;
    SubratePauser& operator=(const SubratePauser&) = delete;

    void performEdit(const std::function<void()>& job)
    {
        auto* parent = dynamic_cast<ServerObject*>(target.getParent());
        if (pauseCount.load() != 0 || parent == nullptr || parent->canModifyDirectly())
        {
            job();
            return;
        }
        onEditThread([this] {
            ++pauseCount;
            target.adjustEditDepth(1);
        });
        struct Resume
        {
            SubratePauser& pauser;
            ~Resume()
            {
                pauser.onEditThread([this] {
                    --pauser.pauseCount;
                    pauser.target.adjustEditDepth(-1);
                });
            }
        } resume{*this};
        job();
    }

    int32_t getPauseCount() const { return pauseCount.load(); }

private:
    void onEditThread(const std::function<void()>& step)
    {
        EditTransactionFifoSet* queues = target.getEditResources().editTransactionFifoSet;
        if (queues != nullptr)
            queues->callAndWait(step);
        else
            step();
    }

    T& target;
    std::atomic<int32_t> pauseCount{0};
};

} // namespace Calypter
