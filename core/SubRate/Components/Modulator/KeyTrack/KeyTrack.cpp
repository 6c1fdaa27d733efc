/*
 * Maps a note number to a value in -1..1 along straight segments around the mid key. The edit side
 * keeps the three keys in order by correcting each proposed value before it is stored, and the
 * curve relies on that order. Loading a message therefore has to set the keys in a sequence that
 * this correction does not disturb. On the sub-rate side the output depends only on the note and
 * the current settings, so starting a voice and processing a block both go through the same static
 * curve.
 */
#include "SubRate/Components/Modulator/KeyTrack/KeyTrack.h"

#include "Parameter/Modulation/ModulationSourceData.h"
#include "Parameter/Modulation/ModulatorBlockMemory.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/SaturatedStorageReads.h"

#include <algorithm>

namespace Calypter
{

namespace
{

// Stored slopes are in hundredths, so this limit and infiniteSlope describe the same border. 1200
// itself is still finite: times 0.01 it rounds to exactly 12.0, and saturationOf compares
// strictly. 1201 is the first infinite value.
constexpr int32_t finiteSlopeLimit = 1200;
constexpr float infiniteSlope = 12.0f;
constexpr float slopeScale = 0.01f;
constexpr float perSixtySemitones = 0.016666668f;

bool isFinite(int32_t slope)
{
    return slope >= -finiteSlopeLimit && slope <= finiteSlopeLimit;
}

/** -1 or +1 for an infinite slope, 0 for a finite one. */
float saturationOf(float slope)
{
    return slope < -infiniteSlope ? -1.0f : (slope > infiniteSlope ? 1.0f : 0.0f);
}

} // namespace

KeyTrack::KeyTrack(int32_t tickDivider) : TypedStorableObjectBase("Key Track", tickDivider)
{
    auto& slope = NamedDescriptors::keyTrackSlope();
    auto& key = NamedDescriptors::nonModulatableStandardMidiKey();
    addParameter(&lowSlope, "Low Slope", &slope, ParameterValue(int32_t(-100)), 1);
    addParameter(&lowKey, "Low Key", &key, ParameterValue(int32_t(36)), 1);
    addParameter(&lowMidSlope, "Low-Mid Slope", &slope, ParameterValue(int32_t(-100)), 1);
    addParameter(&midKey, "Mid Key", &key, ParameterValue(int32_t(60)), 1);
    addParameter(&midHighSlope, "Mid-High Slope", &slope, ParameterValue(int32_t(100)), 1);
    addParameter(&highKey, "High Key", &key, ParameterValue(int32_t(84)), 1);
    addParameter(&highSlope, "High Slope", &slope, ParameterValue(int32_t(100)), 1);
    // Both inner slopes start out finite, so all outer keys and slopes begin enabled.
    updateEnablement();
}

KeyTrack::~KeyTrack()
{
    // The parameters are members and are destroyed before the base class part, so they have to
    // leave the child list while they still exist.
    removeChildren(0, getNumChildren(), false);
}

// --- Model -------------------------------------------------------------------------------

void KeyTrack::onChildValueAboutToChange(Object* child, ParameterValue& newValue)
{
    TypedStorableObjectBase::onChildValueAboutToChange(child, newValue);
    // Read after the base's handler, so that the order check applies to the value as the base left
    // it.
    const int32_t proposed = ParameterDescriptor::intOf(newValue);
    const int32_t low = lowKey.getStoredValue();
    const int32_t mid = midKey.getStoredValue();
    const int32_t high = highKey.getStoredValue();
    // The moved key gives way, its neighbours stay. With keys 36, 60 and 84, a low key of 70
    // becomes 60 and a mid key of 30 becomes 36. Equal keys are allowed.
    if (child == &lowKey && proposed > mid)
        newValue = ParameterValue(mid);
    else if (child == &midKey && proposed < low)
        newValue = ParameterValue(low);
    else if (child == &midKey && proposed > high)
        newValue = ParameterValue(high);
    else if (child == &highKey && proposed < mid)
        newValue = ParameterValue(mid);
}

void KeyTrack::onParameterChanged(ServerObject* child)
{
    TypedStorableObjectBase::onParameterChanged(child);
    // Only the inner slopes decide what is enabled, so changes of keys and outer slopes need no
    // update.
    if (child == &lowMidSlope || child == &midHighSlope)
        updateEnablement();
}

void KeyTrack::updateEnablement()
{
    // This mirrors curve(), which returns for an infinite inner slope before it looks at the outer
    // key or slope of that side.
    const bool lowSide = isFinite(lowMidSlope.getStoredValue());
    lowKey.setEnabled(lowSide);
    lowSlope.setEnabled(lowSide);
    const bool highSide = isFinite(midHighSlope.getStoredValue());
    highKey.setEnabled(highSide);
    highSlope.setEnabled(highSide);
}

void KeyTrack::writeToMessage(Message& message) const
{
    ParameterBase::getFloatValueInto(lowSlope, *message.mutable_low_slope());
    ParameterBase::getIntValueInto(lowKey, *message.mutable_low_key());
    ParameterBase::getFloatValueInto(lowMidSlope, *message.mutable_low_mid_slope());
    ParameterBase::getIntValueInto(midKey, *message.mutable_mid_key());
    ParameterBase::getFloatValueInto(midHighSlope, *message.mutable_mid_high_slope());
    ParameterBase::getIntValueInto(highKey, *message.mutable_high_key());
    ParameterBase::getFloatValueInto(highSlope, *message.mutable_high_slope());
}

void KeyTrack::readFromMessage(const Message& message)
{
    // The mid key is converted but not yet set, because the two checks below need the value it
    // will have in the same units as the current keys.
    const int32_t storedMid = ParameterDescriptor::intOf(
        midKey.getParameterDescriptor()->convertValueFromStorage(ParameterValue(message.mid_key().value())));
    // A low key at or above the new mid key would hold the mid key back, so it moves down first.
    // This is accepted, since in an ordered triple the new low key lies at or below the current
    // mid key as well.
    if (lowKey.getStoredValue() >= storedMid)
        ParameterBase::setValueFromInt(lowKey, message.low_key());
    // The same upwards: going from 36, 60, 84 to 90, 100, 110, the high key must move to 110
    // first, or the mid key would stop at 84.
    if (storedMid >= highKey.getStoredValue())
        ParameterBase::setValueFromInt(highKey, message.high_key());
    // Both neighbours now leave room for the mid key. The outer keys follow, which covers those
    // not moved above; setting one twice does no harm.
    ParameterBase::setValueFromInt(midKey, message.mid_key());
    ParameterBase::setValueFromInt(lowKey, message.low_key());
    ParameterBase::setValueFromInt(highKey, message.high_key());
    SaturatedStorageReads::setValueFromFloat(lowSlope, message.low_slope());
    SaturatedStorageReads::setValueFromFloat(lowMidSlope, message.low_mid_slope());
    SaturatedStorageReads::setValueFromFloat(midHighSlope, message.mid_high_slope());
    SaturatedStorageReads::setValueFromFloat(highSlope, message.high_slope());
}

void KeyTrack::writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const
{
    writeToMessage(*message.mutable_key_track());
}

void KeyTrack::readFromSlotMessage(const ZarvProtocolMessage::Modulator& message)
{
    readFromMessage(message.key_track());
}

// --- Sub-rate --------------------------------------------------------------------------------

float KeyTrack::curve(float note, int32_t lowKeyValue, int32_t midKeyValue, int32_t highKeyValue,
                      int32_t lowSlopeValue, int32_t lowMidSlopeValue, int32_t midHighSlopeValue,
                      int32_t highSlopeValue)
{
    const float lk = static_cast<float>(lowKeyValue);
    const float mk = static_cast<float>(midKeyValue);
    const float hk = static_cast<float>(highKeyValue);
    const float ls = static_cast<float>(lowSlopeValue) * slopeScale;
    const float lms = static_cast<float>(lowMidSlopeValue) * slopeScale;
    const float mhs = static_cast<float>(midHighSlopeValue) * slopeScale;
    const float hs = static_cast<float>(highSlopeValue) * slopeScale;
    float c = 0.0f;
    if (note > mk)
    {
        // An infinite inner slope decides the whole side, so the outer key and slope no longer
        // matter.
        if (const float saturated = saturationOf(mhs); saturated != 0.0f)
            return saturated;
        // A note exactly on the high key still belongs to the inner segment, so an infinite outer
        // slope takes effect only above the key.
        if (note > hk)
        {
            if (const float saturated = saturationOf(hs); saturated != 0.0f)
                return saturated;
            // The inner segment's full height plus the part beyond the key, which keeps the curve
            // continuous. With the default settings note 96 gives 24 x 1 + 12 x 1 = 36, and 36 /
            // 60 = 0.6.
            c = (hk - mk) * mhs + (note - hk) * hs;
        }
        else
            c = (note - mk) * mhs;
    }
    else if (note < mk)
    {
        if (const float saturated = saturationOf(lms); saturated != 0.0f)
            return saturated;
        if (note >= lk)
            c = (mk - note) * lms;
        else
        {
            if (const float saturated = saturationOf(ls); saturated != 0.0f)
                return saturated;
            // Distances count downward from the mid key, so a negative slope lowers the output of
            // low notes. By default note 30 gives 24 x -1 + 6 x -1 = -30, which is -0.5.
            c = (mk - lk) * lms + (lk - note) * ls;
        }
    }
    else
        return 0.0f; // at the mid key, or not a number
    // Finite slopes can overshoot as well: by default note 127 gives 67 / 60 and is cut to 1.
    return std::clamp(c * perSixtySemitones, -1.0f, 1.0f);
}

float KeyTrack::curve(float note) const
{
    return curve(note, lowKey.getStoredValue(), midKey.getStoredValue(), highKey.getStoredValue(),
                 lowSlope.getStoredValue(), lowMidSlope.getStoredValue(), midHighSlope.getStoredValue(),
                 highSlope.getStoredValue());
}

FourFloats KeyTrack::notesOf(const ModulationSourceData* data) const
{
    // Filled in beforehand so that a null record still yields a usable note. The idle note 69 is
    // not neutral: with the default settings it gives 9 / 60 = 0.15.
    FourFloats notes = fourFloats(idleNote);
    if (data != nullptr)
        data->getNoteNumberFloat(notes);
    return notes;
}

ModulatorBaseSubRateParams* KeyTrack::createSubRateParams(ModulatorBlockMemory& memory) const
{
    return memory.construct<KeyTrackSubRateParams>();
}

void KeyTrack::processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                                   const FourInts& laneMask)
{
    const FourFloats notes = notesOf(data);
    // The settings are read once, ahead of the loop, so that all four lanes of the block use the
    // same values.
    const int32_t lk = lowKey.getStoredValue();
    const int32_t mk = midKey.getStoredValue();
    const int32_t hk = highKey.getStoredValue();
    const int32_t ls = lowSlope.getStoredValue();
    const int32_t lms = lowMidSlope.getStoredValue();
    const int32_t mhs = midHighSlope.getStoredValue();
    const int32_t hs = highSlope.getStoredValue();
    auto& output = block.outputs[0];
    for (size_t lane = 0; lane < 4; ++lane)
    {
        // Lanes outside the mask are written as 0, so no value from an earlier voice stays behind.
        output.value[lane] = laneMask[lane] != 0 ? curve(notes[lane], lk, mk, hk, ls, lms, mhs, hs) : 0.0f;
        // The note is sampled once per block, so the output holds still within it.
        output.delta[lane] = 0.0f;
    }
}

void KeyTrack::startVoice(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane)
{
    const auto index = static_cast<size_t>(lane & 3);
    // Marks the lane as active with all bits set; the other lanes' masks and outputs are not
    // touched.
    block.laneMask[index] = -1;
    // The first value is written right here, so the new voice does not have to wait for the next
    // processed block.
    block.outputs[0].value[index] = curve(notesOf(data)[index]);
    block.outputs[0].delta[index] = 0.0f;
}

} // namespace Calypter
