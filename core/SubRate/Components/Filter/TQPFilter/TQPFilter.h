#pragma once

#include "Object/ServerObject.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/FourLanes.h"
#include "SubRate/Components/Filter/TQPFilter/TQPFilter.pb.h"

#include <string>

namespace Calypter
{

class ModulationSourceData;

/** The piano voice's filter: "Filter Cutoff" (0..100 %, modulatable) and the
    per-lane coefficient law that the voice engine runs it with. Stored as
    ZarvProtocolMessage::TQPFilter.

    Coefficient of a lane: c0 = the modulated cutoff normalised to 0..1,
    b = (0.6 + 0.4 s) c0 with the engine's scale s (0..1); a push m (-1..1)
    moves c from b toward 1 (m > 0) or toward 0 (m <= 0) by |m|:
    c = b + ((m > 0 ? 1 : 0) - b) |m|; the coefficient is 1 - c^2.

    Model operations on the edit side; the coefficient operations on the
    synthesis threads, which only read (no allocation, no lock). */
class TQPFilter : public ServerObject
{
public:
    using Message = ZarvProtocolMessage::TQPFilter;

    explicit TQPFilter(const std::string& name = "Filter");
    ~TQPFilter() override;

    void writeToMessage(Message& message) const;
    /** An absent cutoff reads as 0. */
    void readFromMessage(const Message& message);

    IntParameter& getCutoffParameter() { return cutoff; }

    /** The coefficient of every lane. */
    void computeCoefficients(const ModulationSourceData* voices, FourFloats& out, const FourFloats& s,
                             const FourFloats& m) const;
    /** Only the lanes whose mask entry is not 0; the others keep their value. */
    void computeCoefficientsMasked(const ModulationSourceData* voices, FourFloats& out, const FourFloats& s,
                                   const FourFloats& m, const FourInts& laneMask) const;
    /** Only lane, with one push for it. */
    void computeCoefficientLane(const ModulationSourceData* voices, int lane, FourFloats& out, const FourFloats& s,
                                float m) const;

    /** The law for one lane: cutoff c0 (0..1), scale s, push m. */
    static float coefficient(float c0, float s, float m)
    {
        const float b = (0.6f + 0.4f * s) * c0;
        const float toward = m > 0.0f ? 1.0f : 0.0f;
        const float c = b + (toward - b) * (m < 0.0f ? -m : m);
        return 1.0f - c * c;
    }

private:
    IntParameter cutoff;
};

} // namespace Calypter
