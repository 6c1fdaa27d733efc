#include "SimulatorMidiHandler.h"

#include "Context/Context.h"
#include "Context/TaskQueue.h"
#include "Database/SoundDatabase.h"
#include "Engine/QftManager.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Performance.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "SoundLibrary/SoundLibrary.h"

namespace Calypter
{
namespace Testing
{

SimulatorMidiHandler::SimulatorMidiHandler(Context& owner) : context(owner), state(std::make_shared<State>(owner))
{
    startTimer(context, pollMs);
}

SimulatorMidiHandler::~SimulatorMidiHandler()
{
    stopTimer(context, true);
    // A change being carried out ends first; queued ones find the state closed.
    std::lock_guard<std::mutex> guard(state->lock);
    state->closed = true;
}

void SimulatorMidiHandler::programChange(const MidiMessage& message)
{
    if (message.getSize() >= 2)
        pending.store(((message.getData()[0] & 0x0F) << 8) | (message.getData()[1] & 0x7F));
}

void SimulatorMidiHandler::timerCallback()
{
    const int32_t change = pending.exchange(-1);
    TaskQueue* queue = change >= 0 ? context.getTaskQueue() : nullptr;
    if (queue == nullptr)
        return;
    std::shared_ptr<State> shared = state;
    queue->runOrPostTask(
        [shared, change]
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            if (!shared->closed)
                apply(shared->context, change >> 8, change & 0x7F);
        },
        false);
}

void SimulatorMidiHandler::apply(Context& context, int channel, int number)
{
    Context::WriteLock exclusive(context);
    QftManager* transitions = context.getQftManager();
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
        if (const ChannelValues* values = track->getChannelValues())
        {
            bankHigh = values->getController(0).value;
            bankLow = values->getController(32).value;
        }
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
