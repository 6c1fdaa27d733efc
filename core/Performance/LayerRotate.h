#pragma once

#include "Bank/LayerRotate.pb.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Performance/PerformancePieceLinks.h"
#include "Performance/Shared/PerformanceAudioRateParams.h"
#include "SubRate/Components/Modulator/ModulatorTrigger.h"

#include <array>
#include <cstdint>
#include <string>

namespace Calypter
{

class ChannelValues;
class TrackList;

/** The performance's layer rotation ("Layer Rotate"): with "Enable" each
    new note plays on "Layers Per Note" (1 to 3) of the performance's
    enabled instrument tracks (its layers), chosen in turn by "Direction"
    ("Forward", "Backward", "Forward/Backward", "Random").

    The rotation state lives in the record of the engine slot the
    performance occupies. selectLayers runs on the thread of the
    performance's note input, the tick and (de)activation on its sub-rate
    and slot path; none allocates. Settings are read without locks. */
class LayerRotate : public TypedStorableObjectBase<ZarvProtocolMessage::LayerRotate, ServerObject>, public LayerRotation
{
public:
    using Message = ZarvProtocolMessage::LayerRotate;
    using State = LayerRotation::State;
    using Selection = LayerRotation::Selection;
    static constexpr int maxCandidates = 16;
    static constexpr int maxLayers = LayerRotation::maxLayers;

    enum Direction : int32_t
    {
        forward = 0,
        backward = 1,
        forwardBackward = 2,
        random = 3
    };

    /** scope: the modulation scope of "Reset"; inputValues: the
        performance's input channel values; tracks: its "Tracks". */
    LayerRotate(const std::string& name, ServerObject& scope, const ChannelValues& inputValues,
                const TrackList& tracks);
    ~LayerRotate() override;

    bool isEnabled() const override { return enable.isOn(); }
    void activate(State& state) override;
    void deactivate() override { active = nullptr; }
    bool isActive() const { return active != nullptr; }
    void updateTick() override;

    void selectLayers(Selection& result, State& state) const override;
    /** The same over a given candidate list (ascending layer numbers). */
    void selectFromCandidates(Selection& result, const int32_t* candidates, int32_t count, State& state) const;
    /** The performance's enabled instrument tracks by layer number, at most 16. */
    int32_t collectCandidates(std::array<int32_t, maxCandidates>& candidates) const;

    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;
    void onParameterChanged(ServerObject* child) override;

    BoolParameter& getEnable() { return enable; }
    IntParameter& getDirection() { return direction; }
    IntParameter& getLayersPerNote() { return layersPerNote; }
    ModulatorTrigger& getResetTrigger() { return resetTrigger; }

private:
    const ChannelValues& channelValues;
    const TrackList& trackList;
    BoolParameter enable;
    IntParameter direction;
    IntParameter layersPerNote;
    ModulatorTrigger resetTrigger;
    State* active = nullptr;
};

} // namespace Calypter
