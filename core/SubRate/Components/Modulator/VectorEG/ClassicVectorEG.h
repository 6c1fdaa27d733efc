#pragma once

#include "Object/DatabaseBoundObject.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Parameter/StringParameter.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"

#include <cstdint>
#include <string>

namespace Calypter
{

/** The vector envelope ("Vector EG"): a step generator of five timing steps
    whose Vector EG lane moves a point on an X/Y plane. Steps 0 to 3 loop as
    "Loop Type" and "Loop Repeat Count" say; step 4 is the release segment
    that every lane jumps to when the voice is released. It holds at most
    one Vector EG, one Gate and one Shape lane, visited in that order.

    Modulator type 10 of a modulator slot, and the performance's own vector
    envelope (which the engine's vector-EG pool runs per note and per
    performance). Stored as ZarvProtocolMessage::ClassicVectorEG, and in the
    sound library as a record of its own (data type 11).

    Children: the generator's, then "Name", "Time/Tempo Mode", "Loop Type",
    "Loop Repeat Count", "Volume Control", "Volume Mode".

    Threads: as the generator. */
class ClassicVectorEG
    : public TypedStorableObjectBase<ZarvProtocolMessage::ClassicVectorEG, DatabaseBoundObject<RhythmicStepGenerator>>
{
public:
    using Message = ZarvProtocolMessage::ClassicVectorEG;

    enum LoopType : int32_t
    {
        loop0To3 = 0,
        loop1To3 = 1,
        loop2To3 = 2,
        loop0To3BackAndForth = 3,
        loop1To3BackAndForth = 4
    };

    enum VolumeMode : int32_t
    {
        volumeLoud = 0,
        volumeSmooth = 1
    };

    static constexpr int numSteps = 5;
    static constexpr int releaseStep = 4;

    /** owner: the modulator slot or the performance (may be null). */
    explicit ClassicVectorEG(ServerObject* owner = nullptr, int32_t tickDivider = 1, bool perVoice = true,
                             const std::string& name = "Vector EG");
    ~ClassicVectorEG() override;

    std::string getTypeName() const override { return "Classic Vector EG"; }
    std::string getDisplayTypeName() const override { return getTypeName(); }
    int32_t getSourceCategory() const override { return 1; }
    bool hasOutput(int32_t outputIndex) const override { return outputIndex >= 0 && outputIndex < 4; }
    std::string getOutputName(int32_t outputIndex) const override;
    /** DATA_TYPE_CLASSIC_VECTOR_EG. */
    int32_t getDataType() const override { return 11; }
    int32_t getGeneratorKind() const override { return kindVectorEnvelope; }
    float getMaxStepSeconds() const override { return 60.0f; }
    /** "RSG Step Time" of 0 to 60 s. */
    ParameterDescriptor* getStepTimeDescriptor() const override;

    const int32_t* getDatabaseTypes() const override;
    void writeToMessage(Message& message) const override;
    /** The generator first, then the own parameters with notification, so
        that "Loop Type" and "Loop Repeat Count" override the loop settings
        the generator's message brought. */
    void readFromMessage(const Message& message) override;
    void writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const override;
    void readFromSlotMessage(const ZarvProtocolMessage::Modulator& message) override;
    void onParameterChanged(ServerObject* child) override;

    // --- Run time --------------------------------------------------------------------
    /** Every value lane in lane order, then the timing lane, jump to the
        release step; the gate of the step begins again. */
    void releaseVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block) override;
    /** The same release for a block the performance's pool runs. */
    void releaseForPerformance(RhythmicStepGeneratorSubRateParams& block, int voice);
    /** The first Vector EG lane sets the voice's X/Y from its start step;
        nothing without one. */
    void startVectorEGLane(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams& block);

    int32_t getVolumeMode() const { return volumeMode.getStoredValue(); }
    bool hasVolumeControl() const { return volumeControl.getStoredValue() != 0; }
    StringParameter& getNameParameter() { return nameParameter; }
    IntParameter& getTimeTempoMode() { return timeTempoMode; }
    IntParameter& getLoopTypeParameter() { return loopType; }
    IntParameter& getLoopRepeatCount() { return loopRepeatCount; }
    BoolParameter& getVolumeControl() { return volumeControl; }
    IntParameter& getVolumeModeParameter() { return volumeMode; }

private:
    void release(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams& block);
    /** The loop settings of the timing lane's and the first Vector EG lane's
        sequence controls, without undo. */
    void applyLoopType();
    void applyLoopRepeatCount();
    template <class Visit>
    void forEachLoopedControl(Visit&& visit);

    StringParameter nameParameter;
    IntParameter timeTempoMode;
    IntParameter loopType;
    IntParameter loopRepeatCount;
    BoolParameter volumeControl;
    IntParameter volumeMode;
};

} // namespace Calypter
