#pragma once

#include "SubRate/Components/Modulator/ModulatorBaseSubRateParams.h"

namespace Calypter
{

/** The note table's block: the plain modulator block and the note number
    last seen per lane (0 when built). */
class NoteTableSubRateParams : public ModulatorBaseSubRateParams
{
public:
    FourInts lastNotes{};
};

} // namespace Calypter
