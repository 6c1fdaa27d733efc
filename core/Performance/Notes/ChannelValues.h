#pragma once

#include "Parameter/Modulation/ModulationSourceData.h"
#include "Performance/Notes/ChannelValuesBase.h"

#include <cstdint>

namespace Calypter
{

class ChannelValuesPrototype;
class Context;
class MidiMessage;
class PerformanceServices;

/** A channel-value record as modulation data: what an object following a
    MIDI channel (performance, track, bus channel, sounding track) keeps of
    that channel, read by modulation sources as four-lane vectors. Time
    stamps are the context's sub-rate block count.

    Written by its owner's MIDI handling and block step on the engine's
    processing thread; allocates nothing after construction. Owners that
    report an owner or further answers derive from it. */
class ChannelValues : public ModulationSourceData, public ChannelValuesBase
{
public:
    /** The defaults, then the prototype's controller state. valueSetSelector:
        0 for the first record of a pair, 1 for the second. */
    ChannelValues(Context& context, uint8_t valueSetSelector);
    ~ChannelValues() override;

    ChannelValues(const ChannelValues&) = delete;
    ChannelValues& operator=(const ChannelValues&) = delete;

    /** The shared prototype record, made on first use; null only for a
        request made while it is being built. */
    static const ChannelValuesPrototype* getDefaultValues();

    Context& getContext() const { return context; }

    /** The record's message handling at the context's current block. */
    void processMidiMessage(const MidiMessage& message);
    /** Changes the receive flags against the prototype and source, a lifted
        damper releasing at the context's current block. */
    void setReceiveFlags(uint16_t receiveFlags, const ChannelValuesBase& source);

    // --- ModulationSourceData -------------------------------------------------
    const ChannelValues* getChannelValues() const override { return this; }
    void getNoteNumber(FourInts& out) const override;
    void getVelocity(FourInts& out) const override;
    void getReleaseVelocity(FourInts& out) const override;
    void getNoteNumberFloat(FourFloats& out) const override;
    /** The smoothed top-note pressure. */
    void getPolyPressure(FourFloats& out) const override;
    bool getValueSetSelector() const override { return valueSetSelector != 0; }
    bool getControllerValue(int32_t number, float& value) const override;
    float getControllerRestValue(int32_t number, bool bipolar) const override;
    float getPitchBendValue() const override { return static_cast<float>(getPitchBend().state); }
    float getChannelPressureValue() const override { return static_cast<float>(getChannelPressure().state); }
    bool getGateFlag(int32_t which) const override;
    int32_t getHeldNoteCount() const override { return getNumHeldKeys(); }
    /** Keys held in the owner performance's record of this record's value set; 0 without an owner. */
    int32_t getPerformanceHeldNoteCount() const override;
    /** Voices of the owner performance; 0 without an owner. */
    int32_t getPerformanceVoiceCount() const override;
    /** The engine slot (0 or 1) of the owner performance (a sounding
        track's record: the track's performance); 0 without one. */
    int32_t getTempoClockIndex() const override;
    /** The log-tempo of the owner performance's engine slot (the previous
        block's for value set 1); 0 without an owner or before it had a slot. */
    float getTempoValue() const override;
    /** The context's "Aftertouch Source" preference. */
    int32_t getAftertouchSource() const override;
    /** The owner performance's vector-envelope and physics outputs. */
    const PerformanceModulationOutputs* getPerformanceOutputs() const override;
    bool getNoteToggle() const override { return ChannelValuesBase::getNoteToggle(); }

    /** The services of the performance getOwner answers; null here. A
        record that answers an owner answers its services too. */
    virtual const PerformanceServices* getPerformanceServices() const { return nullptr; }

    using ChannelValuesBase::getPolyPressure;
    using ChannelValuesBase::processMidiMessage;
    using ChannelValuesBase::setReceiveFlags;

private:
    int32_t now() const;

    Context& context;
    const uint8_t valueSetSelector;
};

} // namespace Calypter
