#pragma once

#include "Object/StorableServerObject.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"

#include <cstdint>

namespace Calypter
{

class ParameterDescriptor;

/** What the two pitch steps share, over their message M: "Transpose"
    (-24..24 semitones), "Tune" (-1200..1200 cents) and "Step Transition
    Type". The pitch of a step is 16.16 fixed-point semitones. Threads: as
    the step base. */
template <class M>
class PitchStepBase : public StorableServerObject<M, RhythmicStepGeneratorStepBase>
{
public:
    using Message = M;

    /** The descriptors are the step class's own instances (not owned). */
    PitchStepBase(const std::string& name, ParameterDescriptor* transposeDescriptor, ParameterDescriptor* tuneDescriptor,
                  ParameterDescriptor* typesDescriptor)
        : StorableServerObject<M, RhythmicStepGeneratorStepBase>(name)
    {
        this->addParameter(&transpose, "Transpose", transposeDescriptor, ParameterValue(int32_t(0)), 1);
        this->addParameter(&tune, "Tune", tuneDescriptor, ParameterValue(int32_t(0)), 1);
        this->addParameter(&transitionType, "Step Transition Type", typesDescriptor, ParameterValue(int32_t(0)), 1);
    }

    void writeToMessage(M& message) const override
    {
        ParameterBase::getIntValueInto(transpose, *message.mutable_transpose());
        ParameterBase::getFloatValueInto(tune, *message.mutable_tune_cents());
        ParameterBase::getFloatValueInto(this->getProbability(), *message.mutable_probability_unsigned_percent());
        ParameterBase::getIntValueInto(transitionType, *message.mutable_step_transition_type());
    }

    /** "Transpose" and "Tune" always; "Probability" and "Step Transition
        Type" when present. */
    void readFromMessage(const M& message) override
    {
        ParameterBase::setValueFromInt(transpose, message.transpose());
        ParameterBase::setValueFromFloat(tune, message.tune_cents());
        if (&message == &M::default_instance())
            return;
        if (message.has_probability_unsigned_percent())
            ParameterBase::setValueFromFloat(this->getProbability(), message.probability_unsigned_percent());
        if (message.has_step_transition_type())
            ParameterBase::setValueFromInt(transitionType, message.step_transition_type());
    }

    /** A stored default, else transpose, tune and transition type 0 and
        probability 100, without modulations; true. */
    bool recallDefaultSettings() override
    {
        if (ServerObject::recallDefaultSettings())
            return true;
        RhythmicStepGeneratorStepBase::resetWithoutModulations(transpose, 0);
        RhythmicStepGeneratorStepBase::resetWithoutModulations(tune, 0);
        RhythmicStepGeneratorStepBase::setDirect(transitionType, 0);
        RhythmicStepGeneratorStepBase::resetWithoutModulations(this->getProbability(), 100);
        return true;
    }

    /** The step's pitch for the voice lane in 16.16 semitones: transpose
        shifted by 16 plus the tune's cents x 0.01 x 65536 truncated (a
        positive overflow gives the largest int32). Synthesis threads. */
    int32_t pitchForVoice(const ModulationSourceData* voices, int voice) const
    {
        return pitchOf(RhythmicStepGeneratorStepBase::valueForVoice(transpose, voices, voice),
                       RhythmicStepGeneratorStepBase::valueForVoice(tune, voices, voice));
    }

    static int32_t pitchOf(int32_t semitones, int32_t cents)
    {
        const float tuned = static_cast<float>(cents) * 0.01f * 65536.0f;
        const int32_t fraction = tuned >= 2147483647.0f ? 2147483647
                                 : tuned <= -2147483648.0f ? INT32_MIN
                                                           : static_cast<int32_t>(tuned);
        const int64_t sum = static_cast<int64_t>(semitones) * 65536 + fraction;
        return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
    }

    IntParameter& getTranspose() { return transpose; }
    IntParameter& getTune() { return tune; }
    IntParameter& getStepTransitionType() { return transitionType; }
    const IntParameter& getTranspose() const { return transpose; }
    const IntParameter& getTune() const { return tune; }
    const IntParameter& getStepTransitionType() const { return transitionType; }

private:
    IntParameter transpose;
    IntParameter tune;
    IntParameter transitionType;
};

} // namespace Calypter
