#pragma once

#include "Parameter/Modulation/VoiceModulationState.h"
#include "Parameter/Modulation/VoiceVectorView.h"
#include "Performance/Programs/ProgramResources.h"
#include "Thread/CycleCounter.h"
#include "Utility/AlignedAllocation.h"
#include "Utility/LinkedListGroup.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Calypter
{

class Context;
struct EditResources;
class PerformanceSoundServices;
struct SampleResources;
class Voice;
class VoiceModelManager;
class VoiceModelVectorProcessor;

/** Four voices of one patch, rendered together, one per lane, with four-wide
    arithmetic. The voice pool makes a fixed set of vectors once and hands
    them to patches; the load balancer keeps each in one synthesis thread's
    cost-sorted list. A vector is also the modulation data record through
    which modulation sources read its voices' lane values; the components
    below the performances see it through its VoiceVectorView.

    Per-lane values are groups of four. The vector and its voices are made
    once and reused; nothing here allocates after construction. Written on
    the engine's processing path and the audio threads.
*/
class SoundingVoiceVector : public AlignedAllocation<SoundingVoiceVector>, public VoiceVectorView
{
public:
    /** The value-set index that selects no value set. */
    static constexpr int noValueSet = 4;

    /** A link of one of the intrusive lists a vector stands in. */
    using ListNode = ListLink<SoundingVoiceVector>;

    /** The vector's three links. */
    enum Node
    {
        /** Its patch's list of vectors per thread. */
        patchThreadNode,
        /** Its patch's list of vectors with free lanes. */
        freeLaneNode,
        /** Its synthesis thread's cost-sorted list. */
        synthesisThreadNode,
        numNodes
    };

    /** Makes the four voices, numbered 4 × vectorIndex + lane. */
    SoundingVoiceVector(Context& context, int32_t vectorIndex);
    ~SoundingVoiceVector() override;

    SoundingVoiceVector(const SoundingVoiceVector&) = delete;
    SoundingVoiceVector& operator=(const SoundingVoiceVector&) = delete;

    Context& getContext() const { return context; }
    /** What its voices use of the context, taken at construction. */
    const ProgramResources& getProgramResources() const { return programResources; }
    /** The edit queues its voices' oscillators post to, taken at construction. */
    const EditResources& getEditResources() const { return editResources; }
    /** The sample banks its voices play from, taken at construction. */
    const SampleResources& getSampleResources() const { return sampleResources; }
    int32_t getVectorIndex() const { return vectorIndex; }
    /** The synthesis thread the vector is assigned to; -1 for none. */
    int32_t getThreadIndex() const { return threadIndex; }
    void setThreadIndex(int32_t index) { threadIndex = index; }
    /** Cycles per block; the key of the thread lists. */
    int32_t getCost() const { return cost; }
    void setCost(int32_t newCost) { cost = newCost; }

    Voice& getVoice(int lane) const { return *voices[static_cast<size_t>(lane & 3)]; }
    /** The number of its voices that are not free (0-4). */
    int countSoundingLanes() const;

    ListNode& getNode(Node which) { return nodes[which]; }
    static ListNode& patchThreadLinkOf(SoundingVoiceVector& vector) { return vector.nodes[patchThreadNode]; }
    static ListNode& freeLaneLinkOf(SoundingVoiceVector& vector) { return vector.nodes[freeLaneNode]; }

    /** The patch that plays on the vector; null while it is free. */
    ProgramPatchBase* getOwningPatch() const { return patch; }
    void setPatch(ProgramPatchBase* owner);
    /** The two per-block words of the patch's processing. */
    void clearBlockWords() { blockWords = {}; }
    /** The block counter at the last change that the voice processing must notice. */
    uint32_t getChangeStamp() const { return changeStamp; }
    void stampChanged();
    /** Exchanges the voice of one lane with the voice of a lane of another
        vector; each voice takes the other's vector and number. */
    void exchangeVoice(int lane, SoundingVoiceVector& other, int otherLane);
    /** Whether any lane is active. */
    bool hasActiveLane() const;

    // --- Voice-model storage ------------------------------------------------------
    /** A scratch block in which a voice model keeps per-vector state: 16-byte
        aligned, its size a multiple of 16 (0 still has a block). */
    struct ModelBlock
    {
        void* memory = nullptr;
        uint64_t size = 0;
    };
    /** The processor a voice model built for the vector, with its block. */
    struct ProcessorSlot
    {
        /** The change stamp the processor last looked at; -1 at first. */
        int32_t lastProcessedStamp = -1;
        /** The processor is to treat the vector as changed. */
        bool updateFlag = true;
        int32_t modelIndex = 0;
        VoiceModelVectorProcessor* processor = nullptr;
        ModelBlock block;
    };
    /** A model size rounded up to the next multiple of 16. */
    static uint64_t modelBlockSize(uint64_t largest) { return (largest + 15) & ~static_cast<uint64_t>(15); }
    /** The lane, header and processor blocks, each sized for the largest
        need of the voice models of models (the process-wide manager when
        null). Once per vector at engine start-up; a block allocated before
        is released first. Throw std::bad_alloc. */
    void allocateLaneModelBlock(const VoiceModelManager* models = nullptr);
    void allocateHeaderModelBlock(const VoiceModelManager* models = nullptr);
    void allocateProcessorModelBlock(const VoiceModelManager* models = nullptr);
    const ModelBlock& getLaneModelBlock() const { return laneModelBlock; }
    const ModelBlock& getHeaderModelBlock() const { return headerModelBlock; }
    /** The voice model whose state the lane and header blocks hold. */
    int32_t getModelStateIndex() const { return modelStateIndex; }
    void setModelStateIndex(int32_t index) { modelStateIndex = index; }
    /** Builds the processor of its patch's voice model in the processor
        block (the first voice on an idle vector): the model index is stored;
        a processor that was built marks the vector changed for it (update
        flag, last processed stamp one before the change stamp). A processor
        built earlier is destroyed first. Throws std::out_of_range for a
        model index past the manager's list. Allocates nothing. */
    void createModelProcessor();
    const ProcessorSlot& getProcessorSlot() const { return processorSlot; }
    VoiceModelVectorProcessor* getModelProcessor() const { return processorSlot.processor; }

    // --- Voice modulator blocks ---------------------------------------------------
    /** The vector and lane of the voice that the voice on lane takes over
        from as it starts (Voice::findHandOverVoice); false when it starts
        fresh. */
    bool findHandOverLane(int lane, VoiceVectorView*& previous, int& previousLane) const override;

    // --- Lanes --------------------------------------------------------------
    void setLaneActive(int lane, bool active);
    /** The lane's note and velocity (as its voice starts). */
    void setLaneNote(int lane, int32_t note, int32_t velocity);
    /** The identity key of the lane's voice (its variation key byte). */
    uint8_t getLaneIdentityKey(int lane) const override;

    /** What a voice writes into its lane besides note and velocity. */
    struct LaneValues
    {
        FourInts triggerNotes{};
        /** -1 when the voice started with its start flag, else 0. */
        FourInts startFlags{};
        std::array<FourFloats, 2> unipolarRandom{};
        std::array<FourFloats, 2> bipolarRandom{};
        FourFloats noteRandom{};
        FourFloats pitch = fourFloats(69.0f);
    };
    LaneValues& getLaneValues() { return laneValues; }
    const LaneValues& getLaneValues() const { return laneValues; }
    void setLanePitch(int lane, float pitch) { laneValues.pitch[static_cast<size_t>(lane & 3)] = pitch; }
    /** The vector's own generator: x = x * 196314165 + 907633515; the new x. */
    uint32_t nextRandom()
    {
        uint32_t& x = seeds[numLanes];
        x = nextRandomSeed(x);
        return x;
    }
    /** The vector's generator continues from seed. */
    void seedGenerator(uint32_t seed) { seeds[numLanes] = seed; }
    /** Lane values back to their idle state: notes, velocities, flags and
        randoms 0, pitches 69. */
    void resetLaneValues();
    uint32_t getLaneSeed(int index) const { return seeds[static_cast<size_t>(index)]; }

    /** The four lanes' values of the current value set of the patch's data;
        1.0 for every lane without a patch, without value sets or with set
        index 4. */
    void getLaneValueSet(FourFloats& out) const;

    /** The lane's polyphonic key pressure from its patch's track; 0 for an
        idle lane (and while the vector plays no patch). */
    float getLanePressure(int lane) const;
    void getLanePressures(FourFloats& out) const;
    /** The key pressure that the 128-entry table holds for the lane's note,
        as stored (0-127); 0 for an idle lane. */
    int32_t getLaneByte(const uint8_t* keyPressures, int lane) const;
    /** The lane's target and current pressure become its pressure at once,
        coefficient 1.0 (a voice starts on the lane). */
    void resetLanePressure(int lane);
    /** When a lane is active: lanes whose pressure changed glide to it (the
        coefficient chosen by the jump), then one smoothing step. */
    void updateLanePressures();

    // --- Note state read by the envelopes ---------------------------------------
    /** The lane's voice plays a note (has a note record). */
    bool laneHasNote(int lane) const override;
    /** The note-off of the lane's note came (its record's key state is 2)
        and the program's Hold does not keep the note. */
    bool isLaneNoteReleased(int lane) const override;
    /** The envelope variation amount of the four lanes: the patch's "Voice
        Variation" Master (percent) x 0.01 x Envelope (fraction, modulated
        for the lanes); 0 while the patch has no such settings. */
    FourFloats getEnvelopeVariation() const override;

    // --- ModulationSourceData -------------------------------------------------
    /** The lanes' note state, legato mask, random and vector-envelope values, as the voices write them. */
    VoiceModulationBlock& getModulationBlock() { return modulationBlock; }
    /** The slot of the performance of its patch's program's track; 0 without one. */
    int32_t getTempoClockIndex() const override;
    /** From its patch's "Voice Variation", evaluated over this vector. */
    float getLfoVariationAmount() const override;
    /** Of its patch's program. */
    float getPitchLfoFrequencyMacro() const override;
    /** Whether a note-on may restart its voices' note-synchronised
        modulators: its patch's answer, yes without a patch. */
    bool mayRestartSyncedModulators() const override;
    /** Its patch's parameter block for it; null without a patch. */
    const VoiceParameterBlock* getVoiceParameters() const override;
    bool laneHasHandOverReference(int lane) const override;
    // The channel state is its patch's track's: the channel values and
    // what they answer (controllers, pitch bend, pressure, gates, note and
    // voice counts, the performance, tempo and its outputs).
    const ChannelValues* getChannelValues() const override;
    const SoundingTrackData* getSoundingTrackData() const override;
    const PerformanceSoundServices* getOwner() const override;
    int32_t getProgramVoiceCount() const override;
    bool getControllerValue(int32_t number, float& value) const override;
    float getControllerRestValue(int32_t number, bool bipolar) const override;
    float getPitchBendValue() const override;
    float getChannelPressureValue() const override;
    bool getGateFlag(int32_t which) const override;
    int32_t getHeldNoteCount() const override;
    bool getNoteToggle() const override;
    int32_t getPerformanceHeldNoteCount() const override;
    int32_t getPerformanceVoiceCount() const override;
    float getTempoValue() const override;
    int32_t getAftertouchSource() const override;
    const PerformanceModulationOutputs* getPerformanceOutputs() const override;
    AmpVoiceLanes& getAmpLanes() { return ampLanes; }

private:
    /** The channel record of its patch's track; null without one. */
    const ModulationSourceData* trackChannel() const;

    Context& context;
    const ProgramResources& programResources;
    const EditResources& editResources;
    const SampleResources& sampleResources;
    const int32_t vectorIndex;
    int32_t threadIndex = -1;
    int32_t cost = 0;
    LaneValues laneValues;
    std::array<int32_t, 2> blockWords{};
    uint32_t changeStamp = 0;
    std::array<uint32_t, numLanes + 1> seeds{};
    std::array<std::unique_ptr<Voice>, numLanes> voices;
    std::array<ListNode, numNodes> nodes;
    ModelBlock laneModelBlock;
    ModelBlock headerModelBlock;
    int32_t modelStateIndex = 0;
    ProcessorSlot processorSlot;
};

} // namespace Calypter
