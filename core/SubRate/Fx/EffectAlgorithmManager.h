#pragma once

#include "SubRate/Fx/EffectAlgorithmBase.h"
#include "Utility/DeletedAtShutdown.h"

#include <map>
#include <memory>
#include <vector>

namespace Calypter
{

/** The list of effect algorithms, in registration order; an effect names its
    algorithm by position at run time and by the algorithm's UUID in storage.
    The bypass is always the first.

    A shut-down singleton (getInstance). Algorithms are registered while the
    engine is set up, before other threads read the list; afterwards every
    thread reads it without a lock.
*/
class EffectAlgorithmManager : public DeletedAtShutdown
{
public:
    /** The process-wide list, created on first use; null only while its constructor runs. */
    static EffectAlgorithmManager* getInstance();

    /** A list holding the bypass. Public so that a test can build a list of its own. */
    EffectAlgorithmManager();
    /** Deletes the algorithms in position order. */
    ~EffectAlgorithmManager() override;

    /** Takes the algorithm, gives it the next position and appends it (its
        type id maps to it unless an earlier algorithm has that id); a
        hidden algorithm is listed but is no valid choice. Throws
        std::invalid_argument for a null algorithm. Not thread-safe: only while
        the list is set up. */
    void registerAlgorithm(std::unique_ptr<EffectAlgorithmBase> algorithm, bool hidden);

    int32_t getNumAlgorithms() const { return static_cast<int32_t>(entries.size()); }
    /** Throws std::out_of_range for a position outside the list. */
    EffectAlgorithmBase& getAlgorithm(int32_t index) const;
    /** Throws std::out_of_range for a position outside the list. */
    bool isHidden(int32_t index) const;
    /** The first algorithm with that UUID; when none has it, the first one.
        Throws std::out_of_range when the list is empty. */
    EffectAlgorithmBase& findAlgorithm(const Poco::UUID& typeUuid) const;
    /** The position of the first algorithm registered with the type id; -1 for none. */
    int32_t findIndexOfTypeId(int32_t typeId) const;

private:
    struct Entry
    {
        std::unique_ptr<EffectAlgorithmBase> algorithm;
        bool hidden;
    };

    const Entry& entryAt(int32_t index) const;

    std::vector<Entry> entries;
    std::map<int32_t, int32_t> typeIdToIndex;
};

} // namespace Calypter
