#pragma once

#include "Object/StorableServerObject.h"
#include "Parameter/FixedSizeObjectGroup.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/FourLanes.h"
#include "Performance/Oscillators/PcmOsc.h"
#include "Performance/Oscillators/TqpDamperNoiseOsc.h"
#include "Performance/Oscillators/TqpOsc.h"
#include "SoundLibrary/DatabaseObject.h"
#include "SubRate/Components/Filter/TQPFilter/TQPFilter.h"
#include "SubRate/Components/Modulator/EG/TqpAmpEG.h"
#include "SubRate/Components/TqpPianoType/TqpPianoType.pb.h"
#include "SubRate/Components/VoiceAmp/TqpVoiceAmp.h"
#include "SubRate/VoiceModels/VoiceModulators.h"

#include <cstdint>
#include <utility>

namespace Calypter
{

class VoiceModulatorHost;

/** The acoustic-piano voice type "Piano Type", a library item of its own
    (data type 7): its voice modulators ("Modulators", "Modulation Matrix"),
    the oscillators "Piano Osc", "Resonance Osc", "Note Release Osc",
    "Mechanical Noise Osc" and "Damper Noise Osc", the 17 "String Resonance
    Levels", "Filter", "Amp", "Amp EG" and thirteen scalar settings, stored
    as one ZarvProtocolMessage::TqpPianoType (pan_output is never written or
    read). The sound engine reads the settings through the children.

    Every live piano type is in the process-wide piano registry and is
    enabled for editing exactly while the registry's switch ("Enable Piano
    Type Edit") is on; the switch is off at start.

    Its voice scope is a VoiceModulators over ids 714 to 841 under the
    owning patch's scope, which also publishes "Patch Voice Count" (317)
    and the patch's extra modulators from 842 on.

    Model side on the edit thread; construction, destruction and the switch
    take the registry's mutex (a failed lock throws std::system_error). The
    curve and crossfade functions are pure and run on any thread. */
class TqpPianoType : public StorableServerObject<ZarvProtocolMessage::TqpPianoType, DatabaseObject<ServerObject>, 1>
{
public:
    using Message = ZarvProtocolMessage::TqpPianoType;

    enum TqpKeybedSize : int32_t
    {
        keybed88Keys = 0,
        keybed92Keys = 1,
        keybed97Keys = 2
    };
    enum TqpOutputSelect : int32_t
    {
        outputStereo = 0,
        outputLeft = 1,
        outputRight = 2,
        outputLPlusR = 3
    };

    static constexpr int numStringResonanceLevels = 17;
    static constexpr int32_t defaultLastNoteWithDamper = 91;
    using StringResonanceLevels = FixedSizeObjectGroup<IntParameter, numStringResonanceLevels>;

    /** owningPatch supplies the engine context, the parent scope, the
        integer setting of the voice modulators and the envelope, and the
        extra modulators; null for none (setting 1). Not owned. */
    explicit TqpPianoType(VoiceModulatorHost* owningPatch = nullptr);
    /** Leaves the registry before any member goes. */
    ~TqpPianoType() override;

    /** DATA_TYPE_PIANO_TYPE. */
    const int32_t* getDatabaseTypes() const override;
    ModulationContext* getModulationScope() override { return &voiceModulators; }

    void writeToMessage(Message& message) const override;
    /** Absent parts read as their messages' default instances; "Last Note
        With Damper" absent (or the default message) reads 91; missing levels
        read 100, levels beyond 17 are ignored. */
    void readFromMessage(const Message& message) override;

    /** The registry's switch "Enable Piano Type Edit". */
    static void setPianoTypeEditEnabled(bool enabled);

    VoiceModulators& getVoiceModulators() { return voiceModulators; }
    TqpOsc& getPianoOsc() { return pianoOsc; }
    TqpOsc& getResonanceOsc() { return resonanceOsc; }
    TqpOsc& getNoteReleaseOsc() { return noteReleaseOsc; }
    PcmOsc& getMechanicalNoiseOsc() { return mechanicalNoiseOsc; }
    TqpDamperNoiseOsc& getDamperNoiseOsc() { return damperNoiseOsc; }
    TQPFilter& getFilter() { return filter; }
    TqpVoiceAmp& getAmp() { return amp; }
    TqpAmpEG& getAmpEG() { return ampEG; }
    StringResonanceLevels& getStringResonanceLevels() { return stringResonanceLevels; }
    IntParameter& getKeybedSize() { return keybedSize; }
    IntParameter& getResonanceAttack() { return resonanceAttack; }
    IntParameter& getResonanceRelease() { return resonanceRelease; }
    IntParameter& getRepedalScale() { return repedalScale; }
    IntParameter& getDamperResonanceTrim() { return damperResonanceTrim; }
    IntParameter& getMechanicalNoiseTrim() { return mechanicalNoiseTrim; }
    IntParameter& getNoteReleaseTrim() { return noteReleaseTrim; }
    IntParameter& getDamperDownNoiseTrim() { return damperDownNoiseTrim; }
    IntParameter& getDamperUpNoiseTrim() { return damperUpNoiseTrim; }
    IntParameter& getDamperResonanceTrimUnaCorda() { return damperResonanceTrimUnaCorda; }
    IntParameter& getNoteReleaseTrimUnaCorda() { return noteReleaseTrimUnaCorda; }
    IntParameter& getLastNoteWithDamper() { return lastNoteWithDamper; }
    IntParameter& getOutputSelect() { return outputSelect; }

    // --- Routing, curves and crossfades of the piano voice engine --------------------------
    /** (1, 0, 0, 0) for 0, (0, 1, 0, 0) for 1, (0, 0, 1, 0) for 2, (0, 0, 0, 1) otherwise. */
    static FourFloats getOutputWeights(int32_t outputSelect);

    /** One curve at three scales: 0 at 0, 1/7 of the full value at 40, 3/7
        at 80, the full value (480, 1.0, 1200) at 100; linear between, the
        last piece continued beyond. */
    static float mapPercentTo480(float x);
    static float mapPercentToUnit(float x);
    static float mapPercentTo1200(float x);
    /** Four linear pieces: below 40, below 80, below 101, from 101 on. */
    static float mapFourPiece(float x);
    /** The fixed-point forms: x = n / 16384, the result x 2^31 truncated
        toward zero and saturated to the int32 range. */
    static int32_t mapPercentTo480Q31(int32_t n);
    static int32_t mapPercentToUnitQ31(int32_t n);
    static int32_t mapPercentTo1200Q31(int32_t n);
    /** mapFourPiece of n / 16384, truncated to an integer; as a float; in lane 0 (the others 0). */
    static int32_t mapFourPieceFixed(int32_t n);
    static float mapFourPieceFixedFloat(int32_t n);
    static FourFloats mapFourPieceFixedLanes(int32_t n);

    /** 8192, 4096, 1024 for 0, 1, 2 (the index clamped to 0..2). */
    static int32_t selectTableValue(int32_t index);
    /** (100 - a) x 0.01 x 0.99993896484 first; (b - a) x 0.01 second for
        selector 0, third for 1, fourth for any other; the rest 0. */
    static FourFloats splitDepth(float a, float b, int32_t selector);
    /** k = (n - 40) x 0.00015258789 from n = 50 on, else n x 0.000030517578
        (returned); first = 1 - k with the flag, else 1 - n x 0.000015258789;
        second = 0.99990844773 - (n - 49)^2 x 1.5258789e-7 from 50 on, else
        0.99990845. */
    static float computeCoefficientPair(bool flag, int32_t n, float& first, float& second);
    /** (x^2 with the sign of x, 1 - x^2). */
    static std::pair<float, float> squareCrossfade(float x);
    /** The effects' linear and bipolar wet/dry laws at x = n / 2^30 (the
        linear law clamps x to -1..1): (wet, dry) x 2^31, saturated. */
    static std::pair<int32_t, int32_t> linearCrossfadeQ31(int32_t n);
    static std::pair<int32_t, int32_t> bipolarCrossfadeQ31(int32_t n);

private:
    VoiceModulators voiceModulators;
    TqpOsc pianoOsc;
    TqpOsc resonanceOsc;
    TqpOsc noteReleaseOsc;
    PcmOsc mechanicalNoiseOsc;
    TqpDamperNoiseOsc damperNoiseOsc;
    TQPFilter filter;
    TqpVoiceAmp amp;
    TqpAmpEG ampEG;
    IntParameter keybedSize;
    IntParameter resonanceAttack;
    IntParameter resonanceRelease;
    IntParameter repedalScale;
    IntParameter damperResonanceTrim;
    IntParameter mechanicalNoiseTrim;
    IntParameter noteReleaseTrim;
    IntParameter damperDownNoiseTrim;
    IntParameter damperUpNoiseTrim;
    IntParameter damperResonanceTrimUnaCorda;
    IntParameter noteReleaseTrimUnaCorda;
    IntParameter lastNoteWithDamper;
    IntParameter outputSelect;
    StringResonanceLevels stringResonanceLevels;
};

} // namespace Calypter
