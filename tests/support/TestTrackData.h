#pragma once

#include "MIDI/MidiMessage.h"
#include "Performance/Programs/DynamicProgramPatch.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Voices/SoundingTrackData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport
{

/** A patch that writes into a shared record what it hears of sample banks:
    "<name> closing", "<name> changed". */
class BankWatchingPatch : public Calypter::ProgramPatchBase
{
public:
    BankWatchingPatch(std::vector<std::string>& sharedRecord, std::string patchName)
        : record(sharedRecord), name(std::move(patchName))
    {
    }
    void sampleBanksClosing() override { record.push_back(name + " closing"); }
    void sampleBanksChanged(Calypter::SampleMemoryPool*, bool refresh) override
    {
        record.push_back(name + (refresh ? " changed" : " unchanged"));
    }

private:
    std::vector<std::string>& record;
    std::string name;
};

/** The program a TestTrackData owns, built before the data's base. */
struct OwnedTestProgram
{
    Calypter::Program program;
};

/** Sounding track data with a program of its own (no patch at first) whose
    answers a test sets; it counts the messages it gets. Active (activation
    state 2) and idle as a sound in transition. */
class TestTrackData : private OwnedTestProgram, public Calypter::SoundingTrackData
{
public:
    explicit TestTrackData(Calypter::Context& context) : SoundingTrackData(context, OwnedTestProgram::program)
    {
        setActivationState(2);
    }

    /** Appends a patch in a patch slot that is activated (live). */
    Calypter::ProgramPatchBase& addLivePatch(std::unique_ptr<Calypter::ProgramPatchBase> patch = nullptr)
    {
        Calypter::Program& own = OwnedTestProgram::program;
        Calypter::ProgramPatchBase& added =
            own.addPatch(patch != nullptr ? std::move(patch) : std::make_unique<Calypter::ProgramPatchBase>());
        own.getPatchSlot(own.getNumPatches() - 1).activate();
        return added;
    }

    /** Makes track an active instrument track with this as its current data. */
    void makeCurrentOf(Calypter::DynamicTrack& track)
    {
        track.setTrackType(Calypter::TrackTypeInstrument);
        track.changeActivationState(track.getActivationState(), 2);
        track.setCurrentSoundingData(this);
    }

    void receiveMidiMessage(const Calypter::MidiMessage& message) override
    {
        received.push_back(message.getSize() > 0 ? message.getData()[0] : 0);
    }
    bool isReleased() const override { return released; }
    bool wantsHoldAfterRelease() const override { return hold; }

    bool released = true;
    bool hold = false;
    /** The status bytes of the messages received. */
    std::vector<uint8_t> received;
};

} // namespace TestSupport
