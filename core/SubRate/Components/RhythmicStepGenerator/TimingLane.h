#pragma once

#include "Object/DatabaseBoundObject.h"
#include "Object/ParameterControlTaper.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/IntParameter.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "Parameter/StringParameter.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneWithStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStepList.h"

#include <string>

namespace Calypter
{

class RhythmicStepGenerator;
class RhythmicStepGeneratorSubRateParams;
class SoundingVoiceVector;
struct TimingLaneState;

/** The clock of a step generator: its steps say how long each step of the
    sequence lasts, whether it sounds, rests or holds, and how it crossfades
    into the next. In Time mode durations count sub-rate ticks scaled by the
    "Speed"; in Tempo mode they count clocks of the voice's tempo clock
    scaled by the "Speed Ratio", with swing. Every step it begins makes the
    generator's value lanes advance. Stored as ZarvProtocolMessage::TimingLane.

    Children: "Sequence Control" (record 7), "Step List", "Name", "Mode",
    "Swing", "Swing Resolution", "XFade Type", "Speed", "Speed Ratio".

    Threads: edits on the editing thread; the per-voice operations run on the
    sub-rate threads, touch only the block they are given and allocate nothing. */
class TimingLane
    : public TypedStorableObjectBase<
          ZarvProtocolMessage::TimingLane,
          DatabaseBoundObject<RhythmicStepGeneratorLaneWithStepList<TimingStepList, ZarvProtocolMessage::TimingLane>>>
{
public:
    using Message = ZarvProtocolMessage::TimingLane;

    enum SequenceMode : int32_t
    {
        modeTime = 0,
        modeTempo = 1
    };

    enum XFadeType : int32_t
    {
        xFadeOff = 0,
        xFadeTime = 1,
        xFadeTempo = 2
    };

    /** The speed scaling of a lane in hundredths, 0.01..100.00, whose travel
        puts 1.00 at the middle and 10.00 at three quarters; its modulation
        intensity starts at 100. Coarse step 100. */
    class SpeedScaleParameterDescriptor : public ScaledValueParameterDescriptor<100>
    {
    public:
        explicit SpeedScaleParameterDescriptor(const char* name);
        ParameterControlTaper* getControlTaper() const override { return &taper; }

    private:
        mutable PiecewiseLinearParameterControlTaper taper;
    };

    /** The speed scaling's intensity: default 100, travel through 100 at
        0.33 and 1000 at 0.67. */
    class SpeedScaleParameterIntensity : public ModulationIntensityParameterDescriptor
    {
    public:
        explicit SpeedScaleParameterIntensity(ParameterDescriptor* target);
        ParameterControlTaper* getControlTaper() const override { return &taper; }

    private:
        mutable PiecewiseLinearParameterControlTaper taper;
    };

    /** The "Speed" child: an int parameter. */
    class SpeedScaleParameter : public IntParameter
    {
    public:
        using IntParameter::IntParameter;
    };

    /** generator (may be null) supplies the step-time descriptor and takes
        the lane's calls at run time. */
    TimingLane(const std::string& name, RhythmicStepGenerator* generator, bool loopRangeOnly);
    ~TimingLane() override;

    /** Its own record in the sound library: data type 14. */
    const int32_t* getDatabaseTypes() const override;
    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;
    void onParameterChanged(ServerObject* child) override;
    std::string getNameText() const { return "Timing Lane "; }

    /** Tells every step the mode. */
    void updateStepsForMode(int32_t mode);

    // --- Run time --------------------------------------------------------------------
    /** Once per voice: the sequence control's note-on bookkeeping and the start position. */
    void prepareVoice(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** Begins the timing of a voice: the master duration, the first step, the gate. */
    void startVoice(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block, bool force);
    struct Clock
    {
        double position = 0.0;
        double perTick = 0.0;
        double rate = 0.0;
    };
    /** What a tick reads once per block for all its voices: the mode, the
        crossfade type and the block's tempo clock (read on first use, again
        when the block's clock index changes). */
    struct BlockReads
    {
        bool tempo = false;
        bool tempoCrossfade = false;
        int32_t clockIndex = unreadClock;
        Clock clock;
        static constexpr int32_t unreadClock = -0x7fffffff;
    };
    BlockReads readsForBlock() const;
    /** One sub-rate tick of a voice. */
    void advanceVoice(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** One sub-rate tick of a voice, with the block's reads. */
    void advanceVoice(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                      BlockReads& reads);
    /** Begins again the step at the play position, without alignment. */
    void restartStep(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** Gate progress and release back to 0; the gate lasts the Gate-lane value of the step's time. */
    void restartGate(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    bool isSoundingStepRest(const RhythmicStepGeneratorSubRateParams* block) const;
    bool isRestAfterPrepare(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block);

    /** The voice's "Speed" as a factor, its modulations applied, within 0.01..100. */
    float speedForVoice(const SoundingVoiceVector* voices, int voice) const;
    /** One modulation of the speed: unchanged for intensity 1, times the
        source value for 0, else times intensity^source. */
    static float modulateSpeed(float speed, float intensity, float source);
    static float limitSpeed(float speed);
    /** The ratio of the voice's "Speed Ratio". */
    double speedRatioForVoice(const SoundingVoiceVector* voices, int voice) const;

    /** Clocks of a "Note Length" index (0 outside the table). */
    static float clocksOfNoteLength(int index);
    /** Swing unit in clocks of a "Swing Resolution" index (1/8 outside the table). */
    static int swingUnitOfResolution(int index);

    int32_t getMode() const { return mode.getStoredValue(); }
    int32_t getCrossfadeType() const { return crossfadeType.getStoredValue(); }
    TimingStep* getStep(int index) const { return stepListObject().getStep(index); }
    StringParameter& getNameParameter() { return nameParameter; }
    IntParameter& getModeParameter() { return mode; }
    IntParameter& getSwing() { return swing; }
    IntParameter& getSwingResolution() { return swingResolution; }
    IntParameter& getCrossfadeTypeParameter() { return crossfadeType; }
    SpeedScaleParameter& getSpeed() { return speed; }
    IntParameter& getSpeedRatio() { return speedRatio; }

private:
    /** Only Tempo mode and tempo crossfades read the clock. */
    static Clock readClock(const RhythmicStepGeneratorSubRateParams& block);

    const TimingStepList& stepListObject() const { return getStepListObject(); }
    void applyModeEnablement();
    double stepLength(const TimingStep& step, const SoundingVoiceVector* voices, int voice, bool tempo) const;
    double speedFactor(const SoundingVoiceVector* voices, int voice, bool tempo) const;
    int gateValue(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block) const;
    int probeNextStep(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                      double& skip);
    void beginStep(int index, const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                   bool align);
    void applySwing(const TimingStep& step, double skip, const SoundingVoiceVector* voices, int voice,
                    TimingLaneState& state, const Clock& clock);
    void computeStepTiming(const TimingStep& a, const TimingStep& b, double skip, const SoundingVoiceVector* voices,
                           int voice, TimingLaneState& state, const Clock& clock);
    void alignToSyncSource(RhythmicStepGeneratorSubRateParams* block);
    bool stepHolds(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    int resolvedPosition(const SoundingVoiceVector* voices, int voice, RhythmicStepGeneratorSubRateParams* block);

    RhythmicStepGenerator* const generator;
    StringParameter nameParameter;
    IntParameter mode;
    IntParameter swing;
    IntParameter swingResolution;
    IntParameter crossfadeType;
    SpeedScaleParameter speed;
    IntParameter speedRatio;
};

} // namespace Calypter
