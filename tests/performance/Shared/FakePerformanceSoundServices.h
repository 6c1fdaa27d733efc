/*
 * Answers the queries of PerformanceSoundServices from a few members and constants, so no real
 * performance has to be built. The two channel value sets, the modulation outputs, the vector
 * envelope and the insert effect count are kept per instance, and two fakes with different slot
 * indices therefore do not share them. The other answers describe an active sound with no voices,
 * no patches in use, no key shift and no scale or modulation scope of its own.
 */
#pragma once

// A stand-in for a performance as the notes, effects, programs and vector
// envelopes see it: real channel values and vector envelope, fixed answers
// for the rest, so a part can be driven for two performances at once.
#include "Parameter/Modulation/ModulationSourceData.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Notes/SuppressedMidiEventList.h"
#include "Performance/Shared/PerformanceServices.h"
#include "Performance/Shared/QftStateMachine.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"

#include <cstdint>

class FakePerformanceSoundServices : public Calypter::PerformanceSoundServices
{
public:
    FakePerformanceSoundServices(Calypter::Context& owningContext, int32_t slotIndex)
        : context(owningContext), slot(slotIndex), inputValues(owningContext, 0), processingValues(owningContext, 1)
    {
    }

    Calypter::Context* getContext() const override { return &context; }
    int32_t getSlotIndex() const override { return slot; }
    const Calypter::ChannelValues& getChannelValues(int set) const override
    {
        // Set 0 is the input set; any other number gives the processing set.
        return set == 0 ? inputValues : processingValues;
    }
    int32_t countSoundingVoices() const override { return 0; }
    Calypter::PerformanceModulationOutputs& getModulationOutputs() override { return outputs; }
    const Calypter::PerformanceModulationOutputs& getModulationOutputs() const override { return outputs; }
    const Calypter::SuppressedMidiEventList& getSuppressedEvents() const override { return suppressed; }
    int32_t getSoundTransitionState() const override { return Calypter::QftStateMachine::Active; }
    int32_t getInsertEffectCount() const override { return insertEffects; }
    // The sum is not limited, so unbalanced calls can take the count below zero.
    void adjustInsertEffectCount(int32_t delta) override { insertEffects += delta; }
    int32_t countPatchesInUse() const override { return 0; }
    float getRandomPitchRange() const override { return 0.0f; }
    // The float reference is left unwritten, so a caller must not read it after false.
    bool getOwnScaleOffset(const Calypter::ModulationSourceData*, int, float&) const override { return false; }
    int32_t getKeyShiftSemitones() const override { return 0; }
    Calypter::ModulationContext* getModulationScope() override { return nullptr; }
    Calypter::ClassicVectorEG& getVectorEG() override { return vectorEG; }

private:
    // Held by reference: the context must outlive this object.
    Calypter::Context& context;
    int32_t slot;
    Calypter::ChannelValues inputValues;
    Calypter::ChannelValues processingValues;
    Calypter::PerformanceModulationOutputs outputs;
    Calypter::SuppressedMidiEventList suppressed;
    Calypter::ClassicVectorEG vectorEG;
    int32_t insertEffects = 0;
};
