#pragma once

#include "ParameterDescriptorRemapping.h"

namespace Calypter
{

/** Scales values linearly between the instrument's range and the
    replacement's: floats stay floats, other values become ints rounded to
    the nearest (halves away from zero). A source range of zero width gives
    the lower bound of the target range. */
class ParameterDescriptorLinearRemapping : public ParameterDescriptorRemapping
{
public:
    ParameterValue remapValueFromServer(const ParameterDescriptor& instrument,
                                        const ParameterValue& value) const override;
    ParameterValue remapValueToServer(const ParameterDescriptor& instrument,
                                      const ParameterValue& value) const override;
    int32_t getTransformType() const override;

    /** fromServer: from the instrument's range to the replacement's; else back. */
    virtual ParameterValue transform(const ParameterDescriptor& instrument, const ParameterValue& value,
                                     bool fromServer) const;
};

} // namespace Calypter
