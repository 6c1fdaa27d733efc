#pragma once

#include "RandomizerBase.h"

#include "Products/Common/MainLib/CommonProductMessages.pb.h"
#include "VKMClient.h"

#include <cstdint>
#include <string>

namespace Calypter
{
namespace CommonProduct
{

/** An instrument client that also speaks the product service: one plain
    function per product-service method, each a blocking call with the
    request time-out whose failure (no connection, an error, a time-out, a
    result other than RESULT_OK) is reported only by its result. Nothing is
    retried.

    The product stub is part of each connection (added while connecting), so
    a reconnect frees nothing under a call in flight on another thread: the
    old connection, with its stub and channel, goes when its last call ends.
    Any thread may call the wrappers.
*/
class CommonProductClient : public VKMClient, public RandomizerBase
{
public:
    using Scope = ZarvProtocolMessage::CommonProduct::RandomizeRequest::Scope;

    /** One lane of the sequencer status. masterDurationPercentComplete is
        filled in the master lane's record only; spare is never filled. */
    struct LaneStatus
    {
        int32_t numSteps = 0;
        int32_t currentStep = 0;
        int32_t currentSeqControlStep = 0;
        int32_t startStep = 0;
        int32_t endStep = 0;
        int32_t loopStartStep = 0;
        int32_t loopEndStep = 0;
        float masterDurationPercentComplete = 0.0f;
        int32_t spare = 0;
    };

    /** The six value lanes, then the master lane, then the timing lane. */
    struct SequencerStatus
    {
        static constexpr int numValueLanes = 6;
        static constexpr int masterLane = 6;
        static constexpr int timingLane = 7;
        LaneStatus lanes[8];
    };

    /** The pad physics; the spare fields are never filled. */
    struct PhysicsPosition
    {
        bool physicsEnabled = false;
        float positionX = 0.0f;
        float positionY = 0.0f;
        float spare1 = 0.0f;
        float spare2 = 0.0f;
        float gravityPointPositionX = 0.0f;
        float gravityPointPositionY = 0.0f;
        float inverseGravityPointStrength = 0.0f;
    };

    /** One biquad section of the master EQ, normalised to a0 = 1. */
    struct EqBand
    {
        float b0 = 0.0f;
        float b1 = 0.0f;
        float b2 = 0.0f;
        float a1 = 0.0f;
        float a2 = 0.0f;
    };
    static constexpr int numEqBands = 4;

    explicit CommonProductClient(const Timing& timing = Timing());
    ~CommonProductClient() override;

    /** Adds the product stub to each new connection. */
    void recreateStub(ClientConnection& connection) override;

    void showPopupMessage(const std::string& text, int32_t timeMs);
    void preventActivity(bool prevent, bool alsoStealVoices);
    void reboot();
    /** True, with status filled, only when the reply holds exactly six value
        lanes (an absent master or timing lane reads as all 0); otherwise
        status is untouched. */
    bool getPatchSequencerLaneStatus(SequencerStatus& status, int32_t layerIndex, bool findNewest);
    bool getWhirlaPhysicsPosition(PhysicsPosition& position);
    bool setWhirlaPhysicsPosition(bool padPressed, float x, float y, float velocityX, float velocityY);
    /** True, with the four bands filled, only when the reply holds at least
        four; otherwise the bands are untouched. */
    bool getMasterEQCoeffs(EqBand (&bands)[numEqBands]);
    bool selectLayer(int32_t layerIndex);
    /** layerIndex is untouched on failure. */
    bool getSelectedLayer(int32_t& layerIndex);
    /** The free user sample memory in bytes; 0 on failure. */
    int32_t getUserSampleBankMemory();
    bool randomize(int32_t layerIndex, Scope scope, int32_t scopeIndex, float fxModKnobValuesScalePercent,
                   float modulationIntensitiesScalePercent, bool randomizeFxEnables, float speedScalePercent);

    /** The scope and scope index of a randomise target; any target outside
        0 to 12 (and 9) is the whole performance. */
    virtual Scope getRandomizeScope(int32_t target, int32_t& scopeIndex) const;

    /** RandomizerBase: sends the target's scope, then runs done. */
    void randomize(int32_t target, int32_t layerIndex, float fxModKnobValuesScalePercent,
                   float modulationIntensitiesScalePercent, bool randomizeFxEnables, float speedScalePercent,
                   std::function<void()> done) override;
};

} // namespace CommonProduct
} // namespace Calypter
