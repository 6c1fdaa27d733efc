#pragma once

#include "Utility/DeletedAtShutdown.h"

#include <array>
#include <cstdint>

namespace Calypter
{

/** What one MIDI controller is before any message for it arrived. */
struct ControlChangeDescriptor
{
    /** The 7-bit value the per-channel controller state starts with. */
    uint8_t defaultValue = 0;
    /** The value of a unipolar controller modulation source at rest (0..1). */
    float unipolarDefault = 0.0f;
    /** The value of a bipolar controller modulation source at rest (-1..1). */
    float bipolarDefault = 0.0f;
};

/** The process-wide table of the 128 controllers' rest values. Read-only
    after construction: any thread (the audio threads included) reads it
    without a lock. A shut-down singleton, made by the global set-up or on
    first use. */
class ControlChangeDescriptorTable : public DeletedAtShutdown
{
public:
    static constexpr uint32_t numControllers = 128;

    /** The instance, made on first use; null for a request made while it is
        being built. */
    static ControlChangeDescriptorTable* getInstance();

    ControlChangeDescriptorTable();
    ~ControlChangeDescriptorTable() override;

    /** The entry of a control number; the shared all-zero entry above 127. */
    const ControlChangeDescriptor& getEntry(uint32_t controlNumber) const;

private:
    std::array<ControlChangeDescriptor, numControllers> entries{};
};

} // namespace Calypter
