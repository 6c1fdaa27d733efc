#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace Calypter
{

class Context;
class MidiHandler;
class MidiInputDevice;
class MidiMessage;
class Performance;

/** The product's part of MIDI: its handler and local device, the sustain
    hand-over between performances and the universal identity reply. */
class ProductMidi
{
public:
    /** The MIDI manufacturer id for non-commercial use; the identity reply's
        default (getMidiManufacturerId). */
    static constexpr uint8_t nonCommercialManufacturerId = 0x7D;

    virtual ~ProductMidi() = default;

    /** The control change that hands a held sustain pedal to the next
        performance: B0 | channel (clamped to 0..15), 64, the held value
        (clamped to 0..127). */
    static MidiMessage makeSustainTransfer(int32_t globalChannel, int32_t heldValue);
    /** Hands the sustain pedal that oldPerformance holds over to
        newPerformance: makeSustainTransfer with the system preferences'
        global channel (0 without them) and the held value, into the new
        performance's MIDI input as if it had arrived. */
    virtual void transferSustain(Performance& oldPerformance, Performance& newPerformance) = 0;
    /** The product's MIDI handler (program changes and SysEx), owned by the
        engine; none by default. */
    virtual std::unique_ptr<MidiHandler> createMidiHandler(Context& context);
    /** The instrument's own keys and controls as a MIDI input of the
        engine's internal group (localMidi: the context's local-MIDI
        argument), owned by the engine; none by default. */
    virtual std::unique_ptr<MidiInputDevice> createLocalMidiDevice(Context& context, int32_t localMidi);
    /** The one-byte MIDI manufacturer id of the identity reply; 0x7D. */
    virtual uint8_t getMidiManufacturerId() const { return nonCommercialManufacturerId; }
    /** The 13 data bytes of the universal identity reply (the engine's answer
        to an identity request); false when the product gives none. */
    virtual bool buildIdentityReply(Context& context, std::array<uint8_t, 13>& bytes) = 0;
};

} // namespace Calypter
