#pragma once

#include "Database/SoundDatabaseRecord.pb.h"

#include <Poco/Data/AbstractExtraction.h>
#include <Poco/Data/Extraction.h>
#include <Poco/Data/Preparation.h>
#include <Poco/Data/TypeHandler.h>

#include <google/protobuf/repeated_ptr_field.h>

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

/** Appends one record per row to a repeated field of records, reusing the
    field's cleared elements. Nothing is removed: the field collects the rows
    of every statement the extraction is attached to. */
template <>
class Extraction<google::protobuf::RepeatedPtrField<ZarvProtocolMessage::SoundDatabase::Record>>
    : public AbstractExtraction
{
public:
    using Record = ZarvProtocolMessage::SoundDatabase::Record;

    explicit Extraction(google::protobuf::RepeatedPtrField<Record>& result, const Position& position = Position(0))
        : AbstractExtraction(Limit::LIMIT_UNLIMITED, position.value()), records(result)
    {
    }

    std::size_t numOfColumnsHandled() const override { return TypeHandler<Record>::size(); }
    std::size_t numOfRowsHandled() const override { return rows; }
    std::size_t numOfRowsAllowed() const override { return getLimit(); }

    std::size_t extract(std::size_t pos) override
    {
        TypeHandler<Record>::extract(pos, *records.Add(), preparedValue, getExtractor());
        ++rows;
        return 1u;
    }

    void reset() override { rows = 0; }

    AbstractPreparation::Ptr createPreparation(AbstractPreparator::Ptr& preparator, std::size_t pos) override
    {
        return new Preparation<Record>(preparator, pos, preparedValue);
    }

private:
    google::protobuf::RepeatedPtrField<Record>& records;
    Record preparedValue;
    std::size_t rows = 0;
};

} // namespace Data
} // namespace Poco
