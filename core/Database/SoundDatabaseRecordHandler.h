#pragma once

#include "Database/SoundDatabaseRecord.pb.h"

#include <Poco/Data/TypeHandler.h>

// Lets Poco Data bind and extract whole sound-table records: all 29 columns in
// column order, each through its column handler. Include this header wherever
// a statement binds or extracts ZarvProtocolMessage::SoundDatabase::Record.

namespace Poco
{
namespace Data
{

template <>
class TypeHandler<ZarvProtocolMessage::SoundDatabase::Record> : public AbstractTypeHandler
{
public:
    using Record = ZarvProtocolMessage::SoundDatabase::Record;

    static std::size_t size() { return 29u; }
    static void bind(std::size_t pos, const Record& record, AbstractBinder::Ptr binder,
                     AbstractBinder::Direction direction);
    /** The default record is not used: NULL columns read as 0, false or "". */
    static void extract(std::size_t pos, Record& record, const Record& defaultRecord, AbstractExtractor::Ptr extractor);
    static void prepare(std::size_t pos, const Record& record, AbstractPreparator::Ptr preparator);
};

} // namespace Data
} // namespace Poco
