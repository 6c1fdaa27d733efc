#pragma once

#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "Utility/DeletedAtShutdown.h"

#include <memory>
#include <string>
#include <vector>

namespace Calypter
{

class Context;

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

    /** Calls contextCreated of every model, in index order (the context's
        constructing thread). */
    void contextCreated(Context& context);

    int32_t getNumVoiceModels() const { return static_cast<int32_t>(models.size()); }
    /** Throws std::out_of_range for an index outside the list. */
    VoiceModelBase& getVoiceModel(int32_t index) const;
    /** The first model with that UUID; model 0 when none has it. */
    VoiceModelBase& findVoiceModelByUuid(const Poco::UUID& uuid) const;
    /** The index of the first model from index 1 on whose name is exactly
        name; 0 when none is. */
    int32_t findVoiceModelIndexByName(const std::string& name) const;
    /** The index of the first model from index 1 on of that type; 0 when none is. */
    int32_t findVoiceModelIndexByType(int32_t type) const;
    /** The label each model gave when it was added, by index. */
    const std::vector<std::string>& getLabels() const { return labels; }

    /** The largest working sizes of all models, in bytes; the engine sizes
        its per-model buffers from them. */
    struct SizeMaxima
    {
        /** The largest per-patch state (first figure of the first query). */
        uint64_t patchState = 0;
        uint64_t second = 0;
        uint64_t third = 0;
        /** The largest figures of the second query. */
        uint64_t secondaryFirst = 0;
        uint64_t secondarySecond = 0;
    };
    const SizeMaxima& getSizeMaxima() const { return maxima; }

private:
    std::vector<std::unique_ptr<VoiceModelBase>> models;
    std::vector<std::string> labels;
    SizeMaxima maxima;
};

} // namespace Calypter
