#include "SimulatorVoiceModel.h"

#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"

#include <memory>
#include <new>

namespace Calypter
{
namespace Testing
{
namespace
{

/** A patch of the simulator's model. */
class SimulatorPatch : public ProgramPatchBase
{
public:
    SimulatorPatch(VoiceModelBase& model, Program* program) : ProgramPatchBase(model, program)
    {
        NoteVoices& voices = getNoteVoices();
        voices.voices = 1;
        voices.cost = 10;
        setPerVectorBaseCost(100);
        setSameNoteRule(ProgramPatchBase::dampSameNoteOnSingleTrigger);
        registerParameters();
    }

    void processVoices(int thread) override
    {
        LinkedList<SoundingVoiceVector>& vectors = getThreadVectors(thread);
        for (SoundingVoiceVector* vector = vectors.head(); vector != nullptr; vector = vectors.next(*vector))
            if (SimulatorVectorProcessor* processor = processorOf(*vector))
                processor->processBlock(*vector);
    }

    bool hasVoiceEnded(const Voice& voice) const override
    {
        if (voice.getState() == Voice::stateDamped)
            return true;
        if (voice.getState() != Voice::stateReleasing)
            return false;
        const SimulatorVectorProcessor* processor = processorOf(voice.getVector());
        return processor == nullptr || processor->hasEnded(voice.getLane());
    }

private:
    /** The vector's processor when this model built it. */
    SimulatorVectorProcessor* processorOf(const SoundingVoiceVector& vector) const
    {
        const SoundingVoiceVector::ProcessorSlot& slot = vector.getProcessorSlot();
        if (slot.processor == nullptr || slot.modelIndex != getVoiceModel().getIndex())
            return nullptr;
        return static_cast<SimulatorVectorProcessor*>(slot.processor);
    }
};

} // namespace

Poco::UUID SimulatorVoiceModel::typeUuid()
{
    static const Poco::UUID uuid("5f0c2a9e-4d1b-4b7e-9a63-2c8e71d0b5a4");
    return uuid;
}

void SimulatorVoiceModel::registerOnce()
{
    VoiceModelManager& models = *VoiceModelManager::getInstance();
    if (models.findVoiceModelByUuid(typeUuid()).getUuid() != typeUuid())
        models.addVoiceModel(std::make_unique<SimulatorVoiceModel>());
}

SimulatorVoiceModel::SimulatorVoiceModel() : VoiceModelBase(modelType, typeUuid()) {}

VoiceModelBase::StateSizes SimulatorVoiceModel::getStateSizes() const
{
    StateSizes sizes;
    sizes.third = sizeof(SimulatorVectorProcessor);
    return sizes;
}

ProgramPatchBase* SimulatorVoiceModel::createPatch(Program* program)
{
    return new SimulatorPatch(*this, program);
}

VoiceModelVectorProcessor* SimulatorVoiceModel::createVectorProcessor(VoiceVectorView&, void* block)
{
    return block != nullptr ? new (block) SimulatorVectorProcessor() : nullptr;
}

void SimulatorVectorProcessor::startLane(int lane)
{
    remaining[static_cast<size_t>(lane & 3)] = SimulatorVoiceModel::releaseBlocks;
}

void SimulatorVectorProcessor::processBlock(const SoundingVoiceVector& vector)
{
    for (int lane = 0; lane < 4; ++lane)
    {
        int32_t& left = remaining[static_cast<size_t>(lane)];
        if (vector.getVoice(lane).getState() == Voice::stateReleasing && left > 0)
            --left;
    }
}

} // namespace Testing
} // namespace Calypter
