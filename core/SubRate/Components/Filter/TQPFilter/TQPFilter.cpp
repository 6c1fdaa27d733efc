/*
 * Turns one modulatable cutoff percentage into a filter coefficient for each of four lanes and
 * carries that cutoff to and from its message. The three compute methods fetch the modulated
 * cutoff of the four lanes at once and apply the same law, differing only in which entries of out
 * they write.
 */
#include "SubRate/Components/Filter/TQPFilter/TQPFilter.h"

#include "Parameter/Modulation/ModulationDataReads.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/PercentParameterDescriptor.h"

namespace Calypter
{

TQPFilter::TQPFilter(const std::string& name) : ServerObject(name), cutoff("Filter Cutoff")
{
    addParameter(&cutoff, "Filter Cutoff", &NamedDescriptors::percentUnsigned(), ParameterValue(int32_t(100)), 1);
}

TQPFilter::~TQPFilter()
{
    // The parameter is a member.
    removeChildren(0, getNumChildren(), false);
}

void TQPFilter::writeToMessage(Message& message) const
{
    ParameterBase::getFloatValueInto(cutoff, *message.mutable_filter_cutoff_percent());
}

void TQPFilter::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromFloat(cutoff, message.filter_cutoff_percent());
}

void TQPFilter::computeCoefficients(const ModulationSourceData* voices, FourFloats& out, const FourFloats& s,
                                    const FourFloats& m) const
{
    // With c0 = 0.5, s = 1 and m = 0, b and c are both 0.5 and the coefficient is 0.75; m = 0.5
    // moves c to 0.75 and the coefficient to 0.4375.
    const FourFloats c0 = ModulationDataReads::modulatedValues(cutoff, voices);
    for (size_t lane = 0; lane < 4; ++lane)
        out[lane] = coefficient(c0[lane], s[lane], m[lane]);
}

void TQPFilter::computeCoefficientsMasked(const ModulationSourceData* voices, FourFloats& out, const FourFloats& s,
                                          const FourFloats& m, const FourInts& laneMask) const
{
    const FourFloats c0 = ModulationDataReads::modulatedValues(cutoff, voices);
    for (size_t lane = 0; lane < 4; ++lane)
        if (laneMask[lane] != 0)
            out[lane] = coefficient(c0[lane], s[lane], m[lane]);
}

void TQPFilter::computeCoefficientLane(const ModulationSourceData* voices, int lane, FourFloats& out,
                                       const FourFloats& s, float m) const
{
    // The mask keeps the index within 0..3, so lane 5 writes entry 1.
    const size_t i = static_cast<size_t>(lane & 3);
    out[i] = coefficient(ModulationDataReads::modulatedValues(cutoff, voices)[i], s[i], m);
}

} // namespace Calypter
