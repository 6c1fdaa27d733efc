#pragma once

#include <cstdint>

namespace Calypter
{

/** The bytes of one MIDI message (a channel message, a system-exclusive
    message from F0 to F7, or any other byte string for the MIDI side), held
    as one owned block.

    Messages of up to 4 bytes live inside the object and never touch the heap;
    longer ones live in a heap block of exactly their length, and then the
    inline storage is all 0. The size is fixed when the message is built.
    Copies never share a heap block.

    Not thread-safe: one thread uses a message at a time.
*/
class MidiMessage
{
public:
    static constexpr int32_t inlineCapacity = 4;

    /** An empty message. */
    MidiMessage() noexcept;
    /** Copies size bytes from source (which may be freed at once afterwards).
        @throws std::invalid_argument for a negative size, or a null source
                with a size above 0
        @throws std::bad_alloc when the heap block cannot be allocated */
    MidiMessage(const uint8_t* source, int32_t size);
    MidiMessage(const MidiMessage& other);
    /** Takes over the other's heap block; the other becomes empty. */
    MidiMessage(MidiMessage&& other) noexcept;
    MidiMessage& operator=(const MidiMessage& other);
    MidiMessage& operator=(MidiMessage&& other) noexcept;
    ~MidiMessage();

    /** A system-exclusive message: F0, the size data bytes, F7. */
    static MidiMessage createSysExMessage(const uint8_t* data, int32_t size);

    const uint8_t* getData() const noexcept { return data; }
    int32_t getSize() const noexcept { return size; }
    /** True while the bytes live in the object itself. */
    bool isStoredInline() const noexcept { return data == inlineStorage; }
    /** The 4 inline bytes (all 0 while the bytes are on the heap). */
    const uint8_t* getInlineStorage() const noexcept { return inlineStorage; }

private:
    /** Stores a copy of size bytes; this object holds no heap block on entry. */
    void copyFrom(const uint8_t* source, int32_t size);
    void release() noexcept;

    uint8_t* data;
    int32_t size;
    uint8_t inlineStorage[inlineCapacity];
};

} // namespace Calypter
