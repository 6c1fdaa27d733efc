#pragma once

#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineResources.h"
#include "Engine/SubrateEventProcessor.h"
#include "Engine/SystemCost.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiMessage.h"
#include "MIDI/MidiOutputDevice.h"

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace MidiTest
{

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const Calypter::MidiMessage& message)
{
    return Bytes(message.getData(), message.getData() + message.getSize());
}

/** A MUID as MIDI-CI sends it: four 7-bit bytes, least significant first. */
inline Bytes muidBytes(uint32_t muid)
{
    return Bytes{static_cast<uint8_t>(muid & 0x7F), static_cast<uint8_t>((muid >> 7) & 0x7F),
                 static_cast<uint8_t>((muid >> 14) & 0x7F), static_cast<uint8_t>((muid >> 21) & 0x7F)};
}

inline Calypter::MidiMessage message(const Bytes& bytes)
{
    return Calypter::MidiMessage(bytes.data(), static_cast<int32_t>(bytes.size()));
}

/** Keeps every message it is given, with its source. Any thread. */
class RecordingListener : public Calypter::MidiInputDevice::Listener
{
public:
    RecordingListener() : Listener("Recorder") {}

    void handleIncomingMidiMessage(Calypter::MidiInputDevice* source, const Calypter::MidiMessage& received) override
    {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(bytesOf(received));
        sources.push_back(source);
    }

    std::vector<Bytes> taken()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Bytes> out;
        out.swap(messages);
        sources.clear();
        return out;
    }

    std::mutex lock;
    std::vector<Bytes> messages;
    std::vector<Calypter::MidiInputDevice*> sources;
};

/** An output that keeps what it is asked to send, leaving out Active
    Sensing (FE) unless asked to keep it. Any thread. */
class RecordingOutput : public Calypter::MidiOutputDevice
{
public:
    explicit RecordingOutput(bool keepActiveSensing = false)
        : MidiOutputDevice("Recorder"), keepsActiveSensing(keepActiveSensing)
    {
    }

    void sendMessage(const Calypter::MidiMessage& sent) override
    {
        if (!keepsActiveSensing && sent.getSize() == 1 && sent.getData()[0] == 0xFE)
            return;
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(bytesOf(sent));
    }

    const bool keepsActiveSensing;

    std::vector<Bytes> taken()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Bytes> out;
        out.swap(messages);
        return out;
    }

    std::mutex lock;
    std::vector<Bytes> messages;
};

/** A cycle counter that advances by one per reading: every message fits
    into any MIDI budget, whatever the machine's load. */
inline uint64_t tinyCycleCounter()
{
    static std::atomic<uint64_t> cycles{0};
    return ++cycles;
}

/** Lets every block take all queued MIDI: the cost books see the driver's
    usual headroom (they are otherwise updated by the audio callback) and
    the hand-over counts cycles with tinyCycleCounter. */
inline void handleAllMidi(Calypter::Context& context)
{
    Calypter::Engine* engine = context.get<Calypter::EngineResources>().engine;
    engine->getSystemCost()->update(0.0f, 4.0f, 0);
    engine->getSubrateEventProcessor()->setCycleCounter(&tinyCycleCounter);
}

} // namespace MidiTest
