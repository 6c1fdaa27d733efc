#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace TestSupport
{

/** A seeded player of balanced note streams over all sixteen channels from
    two sources: overlapping notes, keys struck again while held, 8n and 9n
    velocity-0 note-offs, damper and sostenuto, pitch bend, poly pressure and
    program changes between them. Every note-on gets its note-off and every
    pedal comes up before the end. */
class RandomNoteStream
{
public:
    /** How many notes sound at most and on how many channels (from 1) they play. */
    struct Shape
    {
        std::size_t maxSounding = 24;
        int numChannels = 16;
    };

    explicit RandomNoteStream(uint32_t seed) : random(seed) {}
    RandomNoteStream(uint32_t seed, Shape streamShape) : random(seed), shape(streamShape) {}

    struct Event
    {
        bool external = false;
        std::vector<uint8_t> bytes;
    };

    /** The next events; empty once numPairs notes have ended. */
    std::vector<Event> next(int numPairs)
    {
        std::vector<Event> events;
        const int pick = below(100);
        if (started < numPairs && sounding.size() < shape.maxSounding && pick < 45)
        {
            Note note;
            note.external = below(4) == 0;
            // External notes on channels 1 to 4: the global one and those of tracks 1 to 3.
            note.channel = note.external ? below(std::min(4, shape.numChannels)) : below(shape.numChannels);
            const bool again = !sounding.empty() && below(4) == 0;
            note.key = again ? sounding[static_cast<std::size_t>(below(static_cast<int>(sounding.size())))].key
                             : 36 + below(48);
            sounding.push_back(note);
            ++started;
            events.push_back(
                {note.external,
                 {static_cast<uint8_t>(0x90 | note.channel), note.key, static_cast<uint8_t>(1 + below(127))}});
        }
        else if (!sounding.empty() && pick < 85)
        {
            const std::size_t index = static_cast<std::size_t>(below(static_cast<int>(sounding.size())));
            const Note note = sounding[index];
            sounding.erase(sounding.begin() + static_cast<std::ptrdiff_t>(index));
            ++ended;
            if (below(3) == 0)
                events.push_back({note.external, {static_cast<uint8_t>(0x90 | note.channel), note.key, 0}});
            else
                events.push_back(
                    {note.external,
                     {static_cast<uint8_t>(0x80 | note.channel), note.key, static_cast<uint8_t>(below(128))}});
        }
        else if (pick < 90)
        {
            const int channel = below(4);
            const uint8_t controller = below(2) == 0 ? 64 : 66;
            const bool down = below(2) == 0;
            events.push_back(
                {false, {static_cast<uint8_t>(0xB0 | channel), controller, static_cast<uint8_t>(down ? 127 : 0)}});
            pedals[static_cast<std::size_t>(channel)][controller == 64 ? 0 : 1] = down;
        }
        else if (pick < 95)
            events.push_back({below(2) == 0,
                              {static_cast<uint8_t>(0xE0 | below(16)), static_cast<uint8_t>(below(128)),
                               static_cast<uint8_t>(below(128))}});
        else if (pick < 99)
            events.push_back({below(2) == 0,
                              {static_cast<uint8_t>(0xA0 | below(16)), static_cast<uint8_t>(36 + below(48)),
                               static_cast<uint8_t>(below(128))}});
        else
            events.push_back({below(2) == 0, {static_cast<uint8_t>(0xC0 | below(16)), static_cast<uint8_t>(below(8))}});
        if (events.empty() || (started >= numPairs && sounding.empty()))
            for (std::size_t channel = 0; channel < pedals.size(); ++channel)
                for (int pedal = 0; pedal < 2; ++pedal)
                    if (pedals[channel][static_cast<std::size_t>(pedal)])
                    {
                        pedals[channel][static_cast<std::size_t>(pedal)] = false;
                        events.push_back(
                            {false,
                             {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(pedal == 0 ? 64 : 66), 0}});
                    }
        return events;
    }
    bool done(int numPairs) const { return started >= numPairs && sounding.empty(); }
    int getEnded() const { return ended; }

private:
    struct Note
    {
        bool external = false;
        int channel = 0;
        uint8_t key = 0;
    };
    int below(int bound) { return static_cast<int>(random() % static_cast<uint32_t>(bound)); }

    std::mt19937 random;
    Shape shape;
    std::vector<Note> sounding;
    std::array<std::array<bool, 2>, 4> pedals{};
    int started = 0;
    int ended = 0;
};

} // namespace TestSupport
