#include "SubRate/Components/Modulator/ModulatorFactory.h"

#include "SubRate/Components/Modulator/EG/AdsrEG.h"
#include "SubRate/Components/Modulator/EG/AnalogAdsr.h"
#include "SubRate/Components/Modulator/EG/GeneralEG.h"
#include "SubRate/Components/Modulator/KeyTrack/KeyTrack.h"
#include "SubRate/Components/Modulator/KeyTrack/NoteTable.h"
#include "SubRate/Components/Modulator/LFO/LFO.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessor.h"
#include "SubRate/Components/Modulator/ModulatorOff.h"
#include "SubRate/Components/Modulator/ModulatorParameterDescriptors.h"
#include "SubRate/Components/Modulator/ModulatorPlaceholder.h"
#include "SubRate/Components/Modulator/NumberGenerator/NumberGenerator.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"

namespace Calypter
{

ModulatorBase* ModulatorFactory::create(int32_t type, ServerObject* slot, int32_t tickDivider, bool perVoice)
{
    // One line per type: a type whose class exists makes it here.
    switch (type)
    {
        case 1: return new LFO(slot, tickDivider, perVoice);
        case 2: return new GeneralEG(slot, tickDivider, perVoice);
        case 3: return new AdsrEG(slot, tickDivider, perVoice);
        case 4: return new AnalogAdsr(slot, perVoice);
        case 5: return new KeyTrack(tickDivider);
        case 6: return new NoteTable(tickDivider);
        case 7: return new StepSequencer(slot, tickDivider, perVoice);
        case 8: return new NumberGenerator(slot, tickDivider);
        case 9: return new ModulationProcessor(slot, tickDivider);
        case 10: return new ClassicVectorEG(slot, tickDivider, perVoice);
        default: return new ModulatorOff();
    }
}

int32_t ModulatorFactory::fieldNumberOf(int32_t type)
{
    return type > 0 && type < numTypes ? ParameterDescriptorModulatorTypeBase::caseNumbers[static_cast<size_t>(type)]
                                       : 0;
}

int32_t ModulatorFactory::typeOfFieldNumber(int32_t fieldNumber)
{
    if (fieldNumber == 0)
        return 0;
    for (int32_t type = 1; type < numTypes; ++type)
        if (ParameterDescriptorModulatorTypeBase::caseNumbers[static_cast<size_t>(type)] == fieldNumber)
            return type;
    return 0;
}

} // namespace Calypter
