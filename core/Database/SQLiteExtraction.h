#pragma once

#include "Utility/SparseSet.h"

#include <Poco/Data/AbstractExtraction.h>
#include <Poco/Data/Extraction.h>
#include <Poco/Data/Preparation.h>
#include <Poco/Data/TypeHandler.h>

// Poco's 64-bit integer is long on this platform, so long long values (the
// rowids of the sound library) and rowid sets need their own conversions.
// Include this header wherever statements bind or extract them.

namespace Poco
{
namespace Data
{

/** One long long column: bound and extracted as Poco::Int64; NULL reads as
    the default value (0 unless the extraction was given another). */
template <>
class TypeHandler<long long> : public AbstractTypeHandler
{
public:
    static std::size_t size() { return 1u; }

    static void bind(std::size_t pos, const long long& value, AbstractBinder::Ptr binder,
                     AbstractBinder::Direction direction)
    {
        const Poco::Int64 widened = value;
        binder->bind(pos, widened, direction);
    }

    static void extract(std::size_t pos, long long& value, const long long& defaultValue,
                        AbstractExtractor::Ptr extractor)
    {
        Poco::Int64 read = 0;
        value = extractor->extract(pos, read) ? static_cast<long long>(read) : defaultValue;
    }

    static void prepare(std::size_t pos, const long long& value, AbstractPreparator::Ptr preparator)
    {
        const Poco::Int64 widened = value;
        preparator->prepare(pos, widened);
    }
};

/** Extracts the first column of every row into a rowid set with appendRowId:
    rows in ascending order extend the last range; NULL reads as 0. The set
    is emptied when the extraction is made and collects the rows of every
    statement the extraction is attached to. */
template <>
class Extraction<Calypter::SparseSet<long long>> : public AbstractExtraction
{
public:
    explicit Extraction(Calypter::SparseSet<long long>& result, const Position& position = Position(0))
        : AbstractExtraction(Limit::LIMIT_UNLIMITED, position.value()), set(result)
    {
        set.clear();
    }

    std::size_t numOfColumnsHandled() const override { return 1u; }
    std::size_t numOfRowsHandled() const override { return rows; }
    std::size_t numOfRowsAllowed() const override { return getLimit(); }

    std::size_t extract(std::size_t pos) override
    {
        long long rowId = 0;
        TypeHandler<long long>::extract(pos, rowId, 0, getExtractor());
        set.appendRowId(rowId);
        ++rows;
        return 1u;
    }

    void reset() override { rows = 0; }

    AbstractPreparation::Ptr createPreparation(AbstractPreparator::Ptr& preparator, std::size_t pos) override
    {
        return new Preparation<long long>(preparator, pos, preparedValue);
    }

private:
    Calypter::SparseSet<long long>& set;
    long long preparedValue = 0;
    std::size_t rows = 0;
};

} // namespace Data
} // namespace Poco
