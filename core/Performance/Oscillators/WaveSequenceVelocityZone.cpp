/*
 * Binds one velocity layer to a single wave sequencer that is both a member and a linked child.
 * Sample retention, voice start and storage are passed on to it.
 */
#include "Performance/Oscillators/WaveSequenceVelocityZone.h"

#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Oscillators/WaveSequencerSubRateParamsPool.h"

namespace Calypter
{

WaveSequenceVelocityZone::WaveSequenceVelocityZone(const std::string& name, int32_t layerIndex)
    : TypedStorableObjectBase(name), sequencer(name, layerIndex)
{
    appendChild(&sequencer);
}

WaveSequenceVelocityZone::~WaveSequenceVelocityZone()
{
    // The sequencer is a member, so it is destroyed before the base class that holds the child
    // list; it has to be unlinked here first.
    removeChildren(0, getNumChildren(), false);
}

void WaveSequenceVelocityZone::acquireSampleStarts(PoolObject::LoadStatusListener* listener, bool force)
{
    // Refreshing comes first so that the references retained next are for the newly resolved
    // samples.
    if (force)
        sequencer.refreshSampleSteps();
    sequencer.retainSampleSteps(listener);
}

bool WaveSequenceVelocityZone::startSequencedVoice(Voice& voice, PcmOscInitOverrides& record)
{
    if (sequencer.registerOscillatorVoice(voice))
        sequencer.fillStepRecord(voice, record);
    else if (VoiceNoteRecord* note = voice.getNoteRecord())
        WaveSequencerSubRateParams::letGo(*note); // a refused voice keeps no block
    // True even after a refusal, so the result does not tell whether record was filled.
    return true;
}

void WaveSequenceVelocityZone::writeToMessage(Message& message) const
{
    sequencer.writeToMessage(*message.mutable_wave_sequencer());
}

void WaveSequenceVelocityZone::readFromMessage(const Message& message)
{
    sequencer.readFromMessage(message.zone_multisample_type_case() == Message::kWaveSequencer
                                  ? message.wave_sequencer()
                                  : ZarvProtocolMessage::WaveSequencer::default_instance());
}

} // namespace Calypter
