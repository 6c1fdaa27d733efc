/*
 * Carries a MIDI program change to the tracks as one packed integer, so no step after the first
 * needs the message itself. The first two steps only pass the change on; the last looks up the
 * performance and the sound library when it runs, so it acts on the performance that is current
 * then. A missing queue, performance or database ends the change without an error.
 */
#include "SimulatorMidiHandler.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"

#include "Context/Context.h"
#include "Context/TaskQueue.h"
#include "Database/SoundDatabase.h"
#include "Engine/QftManager.h"
#include "MIDI/MidiMessage.h"
#include "Object/EditTransactionFifoSet.h"
#include "Performance/Performance.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "SoundLibrary/SoundLibrary.h"

namespace Calypter
{
namespace Testing
{

void SimulatorMidiHandler::programChange(const MidiMessage& message)
{
    EditTransactionFifoSet* queues = context.get<EditResources>().editTransactionFifoSet;
    if (message.getSize() < 2 || queues == nullptr)
        return;
    // The channel sits above bit 7, the program in the low seven bits: bytes 0xC2 0x05 give 0x205,
    // which hand() splits into channel 2 and number 5.
    const int32_t change = ((message.getData()[0] & 0x0F) << 8) | (message.getData()[1] & 0x7F);
    // The job holds only the context (which owns the FIFOs) and the change:
    // small enough to be stored in place, so the post allocates nothing.
    Context* owner = &context;
    queues->post(nullptr, [owner, change] { hand(*owner, change); });
}

void SimulatorMidiHandler::hand(Context& context, int32_t change)
{
    if (TaskQueue* queue = context.getTaskQueue())
        queue->runOrPostTask([&context, change] { apply(context, change >> 8, change & 0x7F); }, false);
}

void SimulatorMidiHandler::apply(Context& context, int channel, int number)
{
    // Taken before the performance is looked up and held to the end of the loop, so one exclusive
    // lock covers the whole change.
    Context::WriteLock exclusive(context);
    QftManager* transitions = context.get<EngineResources>().qftManager;
    Performance* performance = transitions != nullptr ? transitions->getCurrentPerformance() : nullptr;
    SoundLibrary* library = SoundLibrary::getInstance();
    SoundDatabase* database = library != nullptr ? library->getDatabase() : nullptr;
    if (performance == nullptr || database == nullptr)
        return;
    TrackList& tracks = performance->getTrackList();
    for (int i = 0; i < tracks.getNumChildren(); ++i)
    {
        DynamicTrack* slot = tracks.getSignal(i);
        auto* track = slot != nullptr ? dynamic_cast<InstrumentTrack*>(slot->getTrack()) : nullptr;
        if (track == nullptr || track->getMidiInputChannel(context.getGlobalMidiChannel()) != channel)
            continue;
        int bankHigh = 0;
        int bankLow = 0;
        // A track without channel values is looked up in bank 0/0.
        if (const ChannelValues* values = track->getChannelValues())
        {
            bankHigh = values->getController(0).value;
            bankLow = values->getController(32).value;
        }
        // The try is inside the loop, so a failure on one track still lets the later ones be
        // tried.
        try
        {
            if (const long long rowId = database->getRowIdOfProgramBankEntry(bankHigh, bankLow, number); rowId != 0)
                track->changeProgramById(rowId);
        }
        catch (const std::exception&)
        {
            // No library session: the track keeps its program.
        }
    }
}

} // namespace Testing
} // namespace Calypter
