/*
 * Builds the shared converters on first use and fills the table between engine parameter types and
 * wire types.
 */
#include "Parameter/ParameterStorageConverter.h"

namespace Calypter
{

GenericParameterStorageConverter& GenericParameterStorageConverter::getSharedInstance()
{
    static GenericParameterStorageConverter instance;
    return instance;
}

ParameterTypeStorageConverter::ParameterTypeStorageConverter()
{
    // The index is the engine type: 0 to 5 keep their number, 6 is stored as 8.
    static const int32_t wireTypes[9] = {0, 1, 2, 3, 4, 5, 8, 6, 7};
    for (int i = 0; i < 9; ++i)
        table[i] = wireTypes[i];
}

const ParameterTypeStorageConverter& ParameterTypeStorageConverter::getSharedInstance()
{
    static const ParameterTypeStorageConverter instance;
    return instance;
}

} // namespace Calypter
