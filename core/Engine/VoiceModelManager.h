#pragma once

#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "Utility/DeletedAtShutdown.h"

#include <memory>
#include <vector>

namespace Calypter
{

/** The voice models that the system offers, numbered from 0 in the order they
    are added; model 0 is always the empty model "Off", so the list is never
    empty.

    A shut-down singleton (getInstance). Models are added while the engine is
    set up, before other threads read the list; afterwards every thread reads
    it without a lock. */
class VoiceModelManager : public DeletedAtShutdown
{
public:
    /** The process-wide list, created on first use; null only while its
        constructor runs. */
    static VoiceModelManager* getInstance();

    /** A list holding the "Off" model. Public so that a test can build one. */
    VoiceModelManager();
    /** Deletes the models in index order. */
    ~VoiceModelManager() override;

    /** Takes the model, gives it the next index and appends it. Throws
        std::invalid_argument for a null model. Only while the list is set up. */
    void addVoiceModel(std::unique_ptr<VoiceModelBase> model);

    int32_t getNumVoiceModels() const { return static_cast<int32_t>(models.size()); }
    /** Throws std::out_of_range for an index outside the list. */
    VoiceModelBase& getVoiceModel(int32_t index) const;
    /** The first model with that UUID; model 0 when none has it. */
    VoiceModelBase& findVoiceModelByUuid(const Poco::UUID& uuid) const;

private:
    std::vector<std::unique_ptr<VoiceModelBase>> models;
};

} // namespace Calypter
