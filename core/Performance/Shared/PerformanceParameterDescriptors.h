#pragma once

#include "Parameter/Modulation/ParameterDescriptorAssignableMacroType.h"
#include "Parameter/TableStringListParameterDescriptor.h"

#include <array>

namespace Calypter
{

// The string lists of the performance, its tracks and mixer, its layer
// rotation, macros and arpeggiator slots. Each stores its entries as the
// wire numbers listed (enumeration values or one-of case numbers, 0 for no
// case); an unknown number reads back as the default entry. Not
// modulatable; immutable after construction; any thread.

/** "Post-Fader" 0, "Pre-Fader" 1; default "Post-Fader". */
class SendRoutingDescriptor : public TableStringListParameterDescriptor<int32_t, int32_t, 2, 0>
{
public:
    static const char* const names[2];
    explicit SendRoutingDescriptor(const char* name);
};

/** "Off" 0, "Instrument" 10, "Audio" 12, "Aux" 13; default "Off". */
class ParameterDescriptorTrackType : public TableStringListParameterDescriptor<int32_t, int32_t, 4, 0>
{
public:
    static const char* const names[4];
    explicit ParameterDescriptorTrackType(const char* name);
};

/** "X+" 1, "X-" 2, "Y+" 3, "Y-" 4, "Off" 0; default "Off". */
class ParameterDescriptorVectorEGOutputSelect : public TableStringListParameterDescriptor<int32_t, int32_t, 5, 4>
{
public:
    static const char* const names[5];
    explicit ParameterDescriptorVectorEGOutputSelect(const char* name);
};

/** "Forward", "Backward", "Forward/Backward", "Random" as 0..3. */
class ParameterDescriptorDirection : public TableStringListParameterDescriptor<int32_t, int32_t, 4, 0>
{
public:
    static const char* const names[4];
    explicit ParameterDescriptorDirection(const char* name);
};

/** "Off" 0, "Standard" 10. */
class ParameterDescriptorArpeggiatorType : public TableStringListParameterDescriptor<int32_t, int32_t, 2, 0>
{
public:
    static const char* const names[2];
    explicit ParameterDescriptorArpeggiatorType(const char* name);
};

} // namespace Calypter
