/*
 * Allocates the records of all modulator slots once, on the heap, and releases them with the view.
 */
#include "Parameter/Modulation/VoiceVectorView.h"

namespace Calypter
{

VoiceVectorView::VoiceVectorView()
    : modulatorBlocks(std::make_unique<std::array<ModulatorBlockRecord, numModulatorSlots>>())
{
}

VoiceVectorView::~VoiceVectorView() = default;

} // namespace Calypter
