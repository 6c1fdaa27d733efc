#pragma once

#include "Parameter/ParameterBaseWithValue.h"

#include <cstdint>

namespace ZarvProtocolMessage
{
class ModulationSource;
}

namespace Calypter
{

class ModulationSource;

/** An int parameter whose value picks a modulation source by id (0 = off).
    Ids from 318 on name one of four outputs of a source: the output index is
    (id - 318) mod 4.

    The source is looked up through the selector's modulation scope each time
    it is asked for (findSource), on the engine's threads too; that look-up
    only reads. Its descriptor converts ids to and from their stored type.
*/
class ModulationSourceSelector : public ParameterBaseWithValue<int>
{
public:
    static constexpr int32_t firstMultiOutputId = 318;
    static constexpr int32_t outputsPerSource = 4;

    /** Selects nothing (0); its descriptor is the shared source descriptor. */
    explicit ModulationSourceSelector(const std::string& name = std::string());

    /** The descriptor of every selector until a scope gives its own: ids 0 to
        969, stored as the wire's source types. */
    static ParameterDescriptor& getDefaultDescriptor();

    /** The output index of an id: (id - 318) mod 4 from 318 on, else 0. */
    static int32_t outputIndexOf(int32_t sourceId);

    int32_t getSourceId() const { return getStoredValue(); }
    int32_t getOutputIndex() const { return outputIndexOf(getSourceId()); }
    /** The selected source, or null when the id is 0 or does not resolve. */
    ModulationSource* findSource() const;

    /** Stores the int of the value (0 for any other value). */
    void setValueFromVariant(const ParameterValue& value) override;
    bool isEngineValue() const override { return true; }

    /** type = the stored type of the id without its output, output_index = its output. */
    void writeToMessage(ZarvProtocolMessage::ModulationSource& message) const;
    /** id = the type's id plus output_index, or plus legacyOutputIndex when
        output_index is 0; a type without a source gives 0 ("Off"). Set with
        change type 2. */
    void readFromMessage(const ZarvProtocolMessage::ModulationSource& message, int32_t legacyOutputIndex);
};

} // namespace Calypter
