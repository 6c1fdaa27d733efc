/*
 * Chooses which layers sound together, moving through the enabled instrument tracks from one
 * selection to the next. collectCandidates() lists their layer numbers and selectFromCandidates()
 * picks from them by direction. What must last between selections is in the caller's State: the
 * last first layer, the direction of travel, the random value and a restart flag. activate(), a
 * reset crossing and switching on raise that flag, and the next selection that rotates consumes
 * it.
 */
#include "Performance/LayerRotate.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Shared/PerformanceDescriptorInstances.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/Track.h"
#include "Performance/Tracks/TrackList.h"

#include <algorithm>

namespace Calypter
{

LayerRotate::LayerRotate(const std::string& name, ServerObject& scope, const ChannelValues& inputValues,
                         const TrackList& tracks)
    : TypedStorableObjectBase(name), channelValues(inputValues), trackList(tracks), resetTrigger(&scope, "Reset", false)
{
    addParameter(&enable, "Enable", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 1);
    addParameter(&direction, "Direction", &NamedDescriptors::layerRotateDirection(), ParameterValue(int32_t(0)), 1);
    addParameter(&layersPerNote, "Layers Per Note", &NamedDescriptors::layerRotateLayersPerNote(),
                 ParameterValue(int32_t(1)), 1);
    appendChild(&resetTrigger);
}

LayerRotate::~LayerRotate()
{
    removeChildren(0, getNumChildren(), false);
}

void LayerRotate::activate(State& state)
{
    state.restart = true;
    const ModulationSourceData& data = channelValues;
    // Each lane starts from the present channel values, so that updateTick() reacts to later
    // crossings.
    for (int lane = 0; lane < 4; ++lane)
        resetTrigger.primeLane(&data, state.triggerBlock, lane);
    // Set last, when the state is ready, because updateTick() and onParameterChanged() write
    // through this pointer.
    active = &state;
}

void LayerRotate::updateTick()
{
    State* state = active;
    if (state != nullptr && resetTrigger.hasChannelCrossing(&channelValues, state->triggerBlock))
        state->restart = true;
}

void LayerRotate::onParameterChanged(ServerObject* child)
{
    // Only switching on asks for a restart; switching off leaves the state as it is.
    if (child == &enable && enable.isOn())
        if (State* state = active)
            state->restart = true;
}

int32_t LayerRotate::collectCandidates(std::array<int32_t, maxCandidates>& candidates) const
{
    // Layers are numbered among the instrument tracks in track order; the first 16 enabled ones count.
    int32_t count = 0;
    int32_t layer = 0;
    const TrackList& list = trackList;
    for (int i = 0; i < list.getNumChildren() && count < maxCandidates; ++i)
    {
        const DynamicTrack* track = list.getSignal(i);
        if (track == nullptr || track->getObjectType() != TrackTypeInstrument)
            continue;
        Track* typed = track->getTrack();
        if (typed != nullptr && typed->getEnable().isOn())
            candidates[static_cast<size_t>(count++)] = layer;
        // A disabled instrument track still uses up its number, a track of another type does not.
        // Instrument on, instrument off, other type, instrument on gives the candidates 0 and 2.
        // They come out in ascending order, which the search in selectFromCandidates() relies on.
        ++layer;
    }
    return count;
}

void LayerRotate::selectLayers(Selection& result, State& state) const
{
    std::array<int32_t, maxCandidates> candidates{};
    const int32_t count = collectCandidates(candidates);
    selectFromCandidates(result, candidates.data(), count, state);
}

void LayerRotate::selectFromCandidates(Selection& result, const int32_t* candidates, int32_t count, State& state) const
{
    result = Selection();
    const int32_t c = std::clamp(count, 0, static_cast<int32_t>(maxCandidates));
    const int32_t l = std::clamp(layersPerNote.getStoredValue(), 1, static_cast<int32_t>(maxLayers));
    // With no more candidates than places, all of them sound and there is nothing to rotate. No
    // candidates gives an empty result. Past this point c is at least 2, so the index 1 and the
    // modulo below are valid.
    if (l >= c)
    {
        for (int32_t i = 0; i < c; ++i)
            result.layers[static_cast<size_t>(result.count++)] = candidates[i];
        state.restart = true;
        return;
    }
    const bool restart = state.restart;
    state.restart = false;

    if (direction.getStoredValue() == random)
    {
        std::array<int32_t, maxCandidates> remaining{};
        std::copy(candidates, candidates + c, remaining.begin());
        int32_t left = c;
        for (int32_t place = 0; place < l && left > 0; ++place)
        {
            // The unsigned state wraps at 32 bits. Multiplying by left and keeping the upper half
            // scales it to 0 up to left - 1: 0x80000000 with 5 left gives 2.
            state.randomState = state.randomState * 196314165u + 907633515u;
            int32_t k =
                static_cast<int32_t>((static_cast<uint64_t>(state.randomState) * static_cast<uint64_t>(left)) >> 32);
            k = std::min(k, left - 1);
            result.layers[static_cast<size_t>(result.count++)] = remaining[static_cast<size_t>(k)];
            // Closes the gap, so that no layer is drawn twice for one selection.
            std::copy(remaining.begin() + k + 1, remaining.begin() + left, remaining.begin() + k);
            --left;
        }
        state.lastFirstLayer = result.layers[0];
        return;
    }

    // q becomes the place of the first candidate not below the last first layer, or c if there is
    // none. With candidates 0, 2, 5, a last layer of 2 gives q = 1 and found; 3, since switched
    // off, gives q = 2 and not found; 6 gives q = 3.
    int32_t q = c;
    for (int32_t i = 0; i < c; ++i)
        if (candidates[i] >= state.lastFirstLayer)
        {
            q = i;
            break;
        }
    const bool found = q < c && candidates[q] == state.lastFirstLayer;
    int32_t p = 0;
    switch (direction.getStoredValue())
    {
        case forward:
            state.directionDown = false;
            if (restart)
                p = 0;
            else if (found)
                p = q == c - 1 ? 0 : q + 1;
            else
                p = q == c ? 0 : q;
            break;
        case backward:
            state.directionDown = true;
            // q - 1 is the next lower candidate whether or not the last layer is still there.
            p = restart || q == 0 ? c - 1 : q - 1;
            break;
        // Turns at both ends without repeating them: candidates 0, 2, 5 give first layers 0, 2, 5,
        // 2, 0. Any other direction value also lands here.
        default: // forward/backward
            if (restart)
            {
                p = 0;
                state.directionDown = false;
            }
            else if (found)
            {
                if (q == 0)
                {
                    state.directionDown = false;
                    p = 1;
                }
                else if (q == c - 1)
                {
                    state.directionDown = true;
                    p = q - 1;
                }
                else
                    p = state.directionDown ? q - 1 : q + 1;
            }
            else if (q == 0)
            {
                p = 0;
                state.directionDown = false;
            }
            else if (q == c)
            {
                // The last layer lay above all candidates, so the top one is taken and the travel
                // turns down.
                p = c - 1;
                state.directionDown = true;
            }
            else
                p = state.directionDown ? q - 1 : q;
            break;
    }
    // Further layers follow upwards and wrap: with candidates 0, 2, 5, p = 2 and two layers, 5 and
    // 0 sound.
    for (int32_t i = 0; i < l; ++i)
        result.layers[static_cast<size_t>(result.count++)] = candidates[(p + i) % c];
    // The layer number is kept, not its place, so the rotation finds its way when tracks are
    // switched on or off.
    state.lastFirstLayer = result.layers[0];
}

void LayerRotate::writeToMessage(Message& message) const
{
    ParameterBase::getBoolValueInto(enable, *message.mutable_enable());
    ParameterBase::getIntValueInto(direction, *message.mutable_direction());
    ParameterBase::getIntValueInto(layersPerNote, *message.mutable_num_layers_per_note());
    resetTrigger.writeToMessage(*message.mutable_reset_trigger());
}

void LayerRotate::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromBool(enable, message.enable());
    ParameterBase::setValueFromInt(direction, message.direction());
    // selectFromCandidates() limits the number itself when it is used.
    ParameterBase::setValueFromInt(layersPerNote, message.num_layers_per_note());
    resetTrigger.readFromMessage(message.reset_trigger());
}

} // namespace Calypter
