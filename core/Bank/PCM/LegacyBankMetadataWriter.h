#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Calypter
{

class SampleBankBellflow;

/** Writes a legacy upload bank as a bank metadata buffer (identifier
    "ZBnk"), so that the saved collection opens as a flat bank: every
    multisample (drums last, as stored), every sample with its start
    states and start caches, clamped and trimmed as a flat bank reads them.
    The bank's precache file must have been written first: the start
    caches' precache offsets come from it. Pure; the caller's thread. */
namespace LegacyBankMetadataWriter
{

/** The finished buffer: reservedInt 0, the collection index, vendor "Zarv"
    and the name. */
std::vector<uint8_t> writeBankMetadata(const SampleBankBellflow& bank, int32_t collectionIndex,
                                       const std::string& name);

} // namespace LegacyBankMetadataWriter

} // namespace Calypter
