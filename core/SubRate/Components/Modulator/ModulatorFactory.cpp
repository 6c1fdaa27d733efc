/*
 * Turns a slot's type number into a modulator object and maps that number to and from the field
 * number it is stored under. Both mappings read the one table caseNumbers, so they stay inverse as
 * long as its entries differ. A new type needs a case in create, a table entry and a higher
 * numTypes.
 */
#include "SubRate/Components/Modulator/ModulatorFactory.h"

#include "SubRate/Components/Modulator/LFO/LFO.h"
#include "SubRate/Components/Modulator/ModulatorOff.h"
#include "SubRate/Components/Modulator/ModulatorParameterDescriptors.h"
#include "SubRate/Components/Modulator/ModulatorPlaceholder.h"

namespace Calypter
{

// Only the LFO takes the slot and perVoice; a placeholder needs just its type and the tick
// divider.
ModulatorBase* ModulatorFactory::create(int32_t type, ServerObject* slot, int32_t tickDivider, bool perVoice)
{
    // One line per type: a type whose class exists makes it here.
    switch (type)
    {
        case 1: return new LFO(slot, tickDivider, perVoice);
        case 2: return new ModulatorPlaceholder(2, tickDivider);   // EG
        case 3: return new ModulatorPlaceholder(3, tickDivider);   // ADSR
        case 4: return new ModulatorPlaceholder(4, tickDivider);   // Analog ADSR
        case 5: return new ModulatorPlaceholder(5, tickDivider);   // Key Track
        case 6: return new ModulatorPlaceholder(6, tickDivider);   // Note Table
        case 7: return new ModulatorPlaceholder(7, tickDivider);   // Step Sequencer
        case 8: return new ModulatorPlaceholder(8, tickDivider);   // Number Generator
        case 9: return new ModulatorPlaceholder(9, tickDivider);   // Modulation Processor
        case 10: return new ModulatorPlaceholder(10, tickDivider); // Vector EG
        default: return new ModulatorOff();
    }
}

int32_t ModulatorFactory::fieldNumberOf(int32_t type)
{
    // Type 4 gives 23; the range check keeps -1 or 11 from indexing outside the table.
    return type > 0 && type < numTypes ? ParameterDescriptorModulatorTypeBase::caseNumbers[static_cast<size_t>(type)]
                                       : 0;
}

int32_t ModulatorFactory::typeOfFieldNumber(int32_t fieldNumber)
{
    if (fieldNumber == 0)
        return 0;
    // Field number 23 stops at type 4, while 22 matches no entry and ends as 0.
    for (int32_t type = 1; type < numTypes; ++type)
        if (ParameterDescriptorModulatorTypeBase::caseNumbers[static_cast<size_t>(type)] == fieldNumber)
            return type;
    return 0;
}

} // namespace Calypter
