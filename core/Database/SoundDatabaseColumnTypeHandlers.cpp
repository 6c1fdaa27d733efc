/*
 * Moves the values of a sound record between protobuf fields, Poco Data statements and dynamic
 * variants, with one handler object per table column. A shared template does the binding,
 * preparing and extracting, and its subclasses supply getValue and setValue for their field. The
 * handlers hold no state of their own; they sit in one table indexed by column number, which
 * columnTypeHandlers builds on first use. The record-level bind, extract and prepare at the end
 * walk that table and give column i the position pos + i, so the table's order has to match the
 * column order of the statement.
 */
#include "Database/SoundDatabase.h"

#include "Database/SoundDatabaseRecordHandler.h"
#include "Database/SqlText.h"
#include "Utility/ObjectUuid.h"
#include "Utility/SoundLibraryNames.h"

#include <Poco/StringTokenizer.h>

#include <array>
#include <memory>
#include <utility>

namespace Calypter
{
namespace
{

using Record = SoundDatabase::Record;
using ObjectInfo = ZarvProtocolMessage::ObjectInfo;

// The type in which Poco binds, extracts and holds a value of T: Poco's
// 64-bit integers are long on this platform, not long long.
template <class T>
struct PocoValue
{
    using type = T;
};
template <>
struct PocoValue<unsigned long long>
{
    using type = Poco::UInt64;
};
template <>
struct PocoValue<long long>
{
    using type = Poco::Int64;
};
template <>
struct PocoValue<int>
{
    using type = Poco::Int32;
};
template <>
struct PocoValue<unsigned int>
{
    using type = Poco::UInt32;
};

// Moves a column's value of type T between records, statements and variants;
// the leaves say where the value lives.
template <class T>
class ColumnTypeHandlerForValueType : public SoundDatabase::ColumnTypeHandler
{
public:
    using PocoType = typename PocoValue<T>::type;

    // Reads the field through the virtual getValue and binds it as PocoType. The cast picks the
    // AbstractBinder overload: with long long itself the call would not match Poco's own 64-bit
    // type.
    void bind(std::size_t position, Poco::Data::AbstractBinder& binder, const Record& record,
              Poco::Data::AbstractBinder::Direction direction) const override
    {
        const PocoType value = static_cast<PocoType>(getValue(record));
        binder.bind(position, value, direction);
    }

    // Tells the preparator the type of the column before rows are fetched. The zero serves to
    // select the overload by its static type, so it has to be the same PocoType that extract asks
    // for.
    void prepare(std::size_t position, Poco::Data::AbstractPreparator& preparator) const override
    {
        const PocoType zero{};
        preparator.prepare(position, zero);
    }

    // The extractor reports a NULL column by returning false. The value is then reset to the
    // type's default, so a NULL overwrites whatever the record held with 0, false or the empty
    // text instead of leaving the old value in place.
    void extract(std::size_t position, Poco::Data::AbstractExtractor& extractor, Record& record) const override
    {
        PocoType value{};
        if (!extractor.extract(position, value))
            value = PocoType{};
        setValue(record, static_cast<T>(std::move(value)));
    }

    // The variant holds the Poco type, not T, so a caller that extracts without converting has to
    // name the Poco type.
    Poco::Dynamic::Var toVar(const Record& record) const override
    {
        return Poco::Dynamic::Var(static_cast<PocoType>(getValue(record)));
    }

    // convert accepts other source types, for example the text "12" for a number, and throws when
    // the value cannot be converted. That happens before setValue runs, so a failed conversion
    // leaves the record unchanged.
    void fromVar(Record& record, const Poco::Dynamic::Var& value) const override
    {
        setValue(record, static_cast<T>(value.convert<PocoType>()));
    }

    // The two accessors are the leaf's whole part in binding and reading. bind and toVar go
    // through getValue, extract and fromVar through setValue, so a rule placed in one of them
    // holds for statements and variants alike.
    virtual T getValue(const Record& record) const = 0;
    virtual void setValue(Record& record, T value) const = 0;
};

// The id column: a record without id (0) leaves its placeholder NULL, so
// SQLite gives the row a new id.
class IDColumnTypeHandlerBase : public ColumnTypeHandlerForValueType<unsigned long long>
{
public:
    void bind(std::size_t position, Poco::Data::AbstractBinder& binder, const Record& record,
              Poco::Data::AbstractBinder::Direction direction) const override
    {
        // Skipping the bind does not shift the other columns, because each handler gets its own
        // absolute position rather than the next free one.
        if (record.id() != 0)
            ColumnTypeHandlerForValueType<unsigned long long>::bind(position, binder, record, direction);
    }
};

class IDColumnTypeHandler : public IDColumnTypeHandlerBase
{
public:
    // The signed id is carried as an unsigned value with the same 64 bits, and setValue casts it
    // back. An id of -1 travels as 18446744073709551615 and returns as -1.
    unsigned long long getValue(const Record& record) const override
    {
        return static_cast<unsigned long long>(record.id());
    }
    void setValue(Record& record, unsigned long long value) const override
    {
        record.set_id(static_cast<int64_t>(value));
    }
    // Copies the identity of the row as well, so a caller that wants the destination to stay a
    // separate row has to leave this column out.
    void copyValue(const Record& source, Record& destination) const override { destination.set_id(source.id()); }
};

class DataTypeColumnTypeHandler : public ColumnTypeHandlerForValueType<int>
{
public:
    int getValue(const Record& record) const override { return record.data_type(); }
    // A plain cast would let any integer from the database or a variant into the enum field. The
    // lookup keeps the field to codes that findStoredDataType knows and maps the rest to one
    // value.
    void setValue(Record& record, int value) const override
    {
        // Codes without a row of the stored data types, negative ones too, are unknown.
        record.set_data_type(findStoredDataType(value) != nullptr
                                 ? static_cast<ZarvProtocolMessage::SoundDatabase::DataType>(value)
                                 : ZarvProtocolMessage::SoundDatabase::DATA_TYPE_UNKNOWN);
    }
    // Copies the enum as it is, without the lookup that setValue makes.
    void copyValue(const Record& source, Record& destination) const override
    {
        destination.set_data_type(source.data_type());
    }
};

// --- ObjectInfo fields, by kind ------------------------------------------------------

class InfoTextColumn : public ColumnTypeHandlerForValueType<std::string>
{
public:
    // When the record has no info message, record.info() yields protobuf's shared default
    // instance, so reading gives the empty text and does not create the message. Writing goes
    // through mutable_info(), which creates it on first use.
    std::string getValue(const Record& record) const override { return field(record.info()); }
    void setValue(Record& record, std::string value) const override { *mutableField(*record.mutable_info()) = std::move(value); }
    void copyValue(const Record& source, Record& destination) const override
    {
        *mutableField(*destination.mutable_info()) = field(source.info());
    }

protected:
    // The leaf names the field twice, once for reading and once for writing. Both must refer to
    // the same protobuf field, or a value written would not be the one read back.
    virtual const std::string& field(const ObjectInfo& info) const = 0;
    virtual std::string* mutableField(ObjectInfo& info) const = 0;
};

using TextList = google::protobuf::RepeatedPtrField<std::string>;

// A repeated text stored as its elements each followed by ";"; reading
// appends to the elements already there.
class InfoListColumn : public ColumnTypeHandlerForValueType<std::string>
{
public:
    // Elements "Rock" and "Jazz" become "Rock;Jazz;". The closing separator after the last element
    // matters to the searches that look for an element together with its ";".
    std::string getValue(const Record& record) const override { return joinList(field(record.info())); }
    void setValue(Record& record, std::string value) const override
    {
        // Since the split elements are appended, extracting twice into one record doubles the
        // list. Callers need a record whose list is empty, such as a newly added one.
        splitList(value, *mutableField(*record.mutable_info()));
    }
    // Assignment replaces the destination's whole list, unlike setValue, which adds to it.
    void copyValue(const Record& source, Record& destination) const override
    {
        *mutableField(*destination.mutable_info()) = field(source.info());
    }

protected:
    virtual const TextList& field(const ObjectInfo& info) const = 0;
    virtual TextList* mutableField(ObjectInfo& info) const = 0;
};

// An unsigned 32-bit field presented as a 64-bit value; writing keeps the
// low 32 bits.
class InfoUInt32Column : public ColumnTypeHandlerForValueType<long long>
{
public:
    // Widening first keeps large values positive: 4294967295 stays 4294967295, where a signed
    // 32-bit column type would turn it into -1.
    long long getValue(const Record& record) const override { return static_cast<long long>(field(record.info())); }
    void setValue(Record& record, long long value) const override
    {
        // The cast wraps modulo 2^32 and does not clamp: 4294967297 is stored as 1, and -1 as
        // 4294967295.
        setField(*record.mutable_info(), static_cast<uint32_t>(value));
    }
    // Passes the 32-bit value straight across, so nothing is widened or cut on the way.
    void copyValue(const Record& source, Record& destination) const override
    {
        setField(*destination.mutable_info(), field(source.info()));
    }

protected:
    virtual uint32_t field(const ObjectInfo& info) const = 0;
    virtual void setField(ObjectInfo& info, uint32_t value) const = 0;
};

// Seconds since 1970 as unsigned 64-bit values.
class InfoTimeColumn : public ColumnTypeHandlerForValueType<unsigned long long>
{
public:
    // No time zone or unit conversion takes place; the number in the field is the number in the
    // column. A NULL column reads as 0.
    unsigned long long getValue(const Record& record) const override { return field(record.info()); }
    void setValue(Record& record, unsigned long long value) const override
    {
        setField(*record.mutable_info(), value);
    }
    void copyValue(const Record& source, Record& destination) const override
    {
        setField(*destination.mutable_info(), field(source.info()));
    }

protected:
    virtual uint64_t field(const ObjectInfo& info) const = 0;
    virtual void setField(ObjectInfo& info, uint64_t value) const = 0;
};

// The name argument is used both as the getter and, pasted after mutable_, as the writer, so it
// must be spelled exactly like the protobuf field. The overrides end up private in the generated
// class, which is enough because they are called through the base class.
#define ZARV_TEXT_COLUMN(Class, name)                                                                           \
    class Class : public InfoTextColumn                                                                       \
    {                                                                                                         \
        const std::string& field(const ObjectInfo& info) const override { return info.name(); }               \
        std::string* mutableField(ObjectInfo& info) const override { return info.mutable_##name(); }          \
    };

// Same scheme as the text columns, but the getter and the mutable accessor work on the whole
// repeated field, so InfoListColumn can join, split or assign it in one step.
#define ZARV_LIST_COLUMN(Class, name)                                                                           \
    class Class : public InfoListColumn                                                                       \
    {                                                                                                         \
        const TextList& field(const ObjectInfo& info) const override { return info.name(); }                  \
        TextList* mutableField(ObjectInfo& info) const override { return info.mutable_##name(); }             \
    };

// Numeric protobuf fields have no mutable_ accessor, so the writer is built by pasting the name
// after set_.
#define ZARV_UINT32_COLUMN(Class, name)                                                                         \
    class Class : public InfoUInt32Column                                                                     \
    {                                                                                                         \
        uint32_t field(const ObjectInfo& info) const override { return info.name(); }                         \
        void setField(ObjectInfo& info, uint32_t value) const override { info.set_##name(value); }            \
    };

// Differs from the 32-bit macro in its base class and in the width of the value. Using the wrong
// one of the two would compile and cut times to 32 bits.
#define ZARV_TIME_COLUMN(Class, name)                                                                           \
    class Class : public InfoTimeColumn                                                                       \
    {                                                                                                         \
        uint64_t field(const ObjectInfo& info) const override { return info.name(); }                         \
        void setField(ObjectInfo& info, uint64_t value) const override { info.set_##name(value); }            \
    };

// Each line defines one complete handler class. A new column needs its line here, or a class of
// its own, and also a slot in makeHandlers.
ZARV_TEXT_COLUMN(NameColumnTypeHandler, name)
ZARV_TEXT_COLUMN(FilePathColumnTypeHandler, original_file_path)
ZARV_TEXT_COLUMN(AuthorColumnTypeHandler, author)
ZARV_TEXT_COLUMN(CollectionNameColumnTypeHandler, collection_name)
ZARV_TEXT_COLUMN(NoteColumnTypeHandler, note)
ZARV_TEXT_COLUMN(ProductColumnTypeHandler, product)

ZARV_LIST_COLUMN(GenreColumnTypeHandler, genre)
ZARV_LIST_COLUMN(InstrumentMainCategoryColumnTypeHandler, instrument_main_category)
ZARV_LIST_COLUMN(InstrumentSubCategoryColumnTypeHandler, instrument_sub_category)
ZARV_LIST_COLUMN(SongTitleColumnTypeHandler, song_title)
ZARV_LIST_COLUMN(SongArtistColumnTypeHandler, song_artist)
ZARV_LIST_COLUMN(TagColumnTypeHandler, tag)
ZARV_LIST_COLUMN(AdditionalTypeColumnTypeHandler, additional_type)

ZARV_TIME_COLUMN(CreatedDateTimeColumnTypeHandler, created_unix_time)
ZARV_TIME_COLUMN(LastModifiedDateTimeColumnTypeHandler, last_modified_unix_time)
ZARV_TIME_COLUMN(LastAccessedDateTimeColumnTypeHandler, last_accessed_unix_time)

ZARV_UINT32_COLUMN(TotalPlayTimeColumnTypeHandler, total_play_second)
ZARV_UINT32_COLUMN(RatingColumnTypeHandler, rating)
ZARV_UINT32_COLUMN(IndexInCollectionColumnTypeHandler, index_in_collection)
ZARV_UINT32_COLUMN(PcmMemorySizeColumnTypeHandler, pcm_memory_size)
ZARV_UINT32_COLUMN(SystemMemorySizeColumnTypeHandler, system_memory_size)
ZARV_UINT32_COLUMN(ColorColumnTypeHandler, color_ahsv)

#undef ZARV_TEXT_COLUMN
#undef ZARV_LIST_COLUMN
#undef ZARV_UINT32_COLUMN
#undef ZARV_TIME_COLUMN

// The 16 UUID bytes as their 24-character Base64 text; a field of another
// length gives the empty text. A text that does not decode clears the field;
// the empty text gives 16 zero bytes.
class UUIDColumnTypeHandler : public ColumnTypeHandlerForValueType<std::string>
{
public:
    // Sixteen bytes always give 24 characters: five groups of three bytes make 20, and the last
    // byte makes two more plus "==".
    std::string getValue(const Record& record) const override
    {
        Poco::UUID uuid;
        return uuidFromBytes(record.info().uuid(), uuid) ? uuidToBase64(uuid) : std::string();
    }
    void setValue(Record& record, std::string value) const override
    {
        unsigned char bytes[16];
        // The bytes are handed over with an explicit length because a UUID may contain zero bytes,
        // at which a plain C string would end.
        if (bytesFromBase64(value, bytes))
            record.mutable_info()->set_uuid(reinterpret_cast<const char*>(bytes), 16);
        else
            record.mutable_info()->clear_uuid();
    }
    void copyValue(const Record& source, Record& destination) const override
    {
        // Copies the raw bytes without a length check, so a field that getValue would show as
        // empty text is still passed on unchanged.
        destination.mutable_info()->set_uuid(source.info().uuid());
    }
};

// A list of 16-byte UUIDs as one 24-character text per element, each followed
// by ";". Elements of another length are not written; tokens that do not
// decode are skipped when reading, which replaces the list.
class ReferenceUUIDColumnTypeHandler : public ColumnTypeHandlerForValueType<std::string>
{
public:
    std::string getValue(const Record& record) const override
    {
        std::string text;
        text.reserve(24);
        // Two valid elements give 50 characters, 24 plus ";" for each. An element that is left out
        // leaves no gap, so later elements move up and positions in the text need not match
        // positions in the field.
        for (const std::string& bytes : record.info().reference_uuid())
        {
            Poco::UUID uuid;
            if (!uuidFromBytes(bytes, uuid))
                continue;
            text += uuidToBase64(uuid);
            text += ';';
        }
        return text;
    }
    void setValue(Record& record, std::string value) const override
    {
        auto* references = record.mutable_info()->mutable_reference_uuid();
        // Clearing first makes a read replace the list, so extracting into the same record again
        // does not collect duplicates as the text lists do.
        references->Clear();
        const Poco::StringTokenizer tokens(value, ";");
        for (const std::string& token : tokens)
        {
            unsigned char bytes[16];
            // Because every element ends in ";", the tokenizer returns an empty token after the
            // last one. The empty text counts as decodable, so without this check each read would
            // add one more UUID to the list.
            if (!token.empty() && bytesFromBase64(token, bytes))
                references->Add()->assign(reinterpret_cast<const char*>(bytes), 16);
        }
    }
    void copyValue(const Record& source, Record& destination) const override
    {
        *destination.mutable_info()->mutable_reference_uuid() = source.info().reference_uuid();
    }
};

// Poco has its own bool overloads, so the flag needs no integer detour; a NULL column reads as
// false.
class IsInProgramBankColumnTypeHandler : public ColumnTypeHandlerForValueType<bool>
{
public:
    bool getValue(const Record& record) const override { return record.info().is_in_program_bank(); }
    void setValue(Record& record, bool value) const override { record.mutable_info()->set_is_in_program_bank(value); }
    void copyValue(const Record& source, Record& destination) const override
    {
        destination.mutable_info()->set_is_in_program_bank(source.info().is_in_program_bank());
    }
};

// Bound as an unsigned 32-bit value, not widened to 64 bits as InfoUInt32Column does, and stored
// in the field without any change.
class BankAndProgramColumnTypeHandler : public ColumnTypeHandlerForValueType<unsigned int>
{
public:
    unsigned int getValue(const Record& record) const override { return record.info().bank_and_program(); }
    void setValue(Record& record, unsigned int value) const override
    {
        record.mutable_info()->set_bank_and_program(value);
    }
    void copyValue(const Record& source, Record& destination) const override
    {
        destination.mutable_info()->set_bank_and_program(source.info().bank_and_program());
    }
};

// The flag as the 64-bit values 0 and 1; any non-zero value sets it.
class WriteProtectedColumnTypeHandler : public ColumnTypeHandlerForValueType<long long>
{
public:
    // Presents the flag as an integer, which fits the comparisons with 0 and 1 that a search on
    // this column makes.
    long long getValue(const Record& record) const override { return record.info().write_protected() ? 1 : 0; }
    void setValue(Record& record, long long value) const override
    {
        record.mutable_info()->set_write_protected(value != 0);
    }
    void copyValue(const Record& source, Record& destination) const override
    {
        destination.mutable_info()->set_write_protected(source.info().write_protected());
    }
};

using HandlerTable = std::array<std::unique_ptr<SoundDatabase::ColumnTypeHandler>, SoundDatabase::numColumns>;

// The index is the column number that callers pass to columnTypeHandlers and the offset used in
// statements. Swapping two entries would still compile but write values into each other's columns.
HandlerTable makeHandlers()
{
    // Slots start as null pointers, and the record-level functions call the handlers without
    // checking. When numColumns grows, the new slot therefore has to be filled here too.
    HandlerTable table;
    table[0] = std::make_unique<IDColumnTypeHandler>();
    table[1] = std::make_unique<UUIDColumnTypeHandler>();
    table[2] = std::make_unique<DataTypeColumnTypeHandler>();
    table[3] = std::make_unique<NameColumnTypeHandler>();
    table[4] = std::make_unique<FilePathColumnTypeHandler>();
    table[5] = std::make_unique<ReferenceUUIDColumnTypeHandler>();
    table[6] = std::make_unique<GenreColumnTypeHandler>();
    table[7] = std::make_unique<InstrumentMainCategoryColumnTypeHandler>();
    table[8] = std::make_unique<InstrumentSubCategoryColumnTypeHandler>();
    table[9] = std::make_unique<AuthorColumnTypeHandler>();
    table[10] = std::make_unique<SongTitleColumnTypeHandler>();
    table[11] = std::make_unique<SongArtistColumnTypeHandler>();
    table[12] = std::make_unique<CreatedDateTimeColumnTypeHandler>();
    table[13] = std::make_unique<LastModifiedDateTimeColumnTypeHandler>();
    table[14] = std::make_unique<LastAccessedDateTimeColumnTypeHandler>();
    table[15] = std::make_unique<TotalPlayTimeColumnTypeHandler>();
    table[16] = std::make_unique<TagColumnTypeHandler>();
    table[17] = std::make_unique<RatingColumnTypeHandler>();
    table[18] = std::make_unique<CollectionNameColumnTypeHandler>();
    table[19] = std::make_unique<IndexInCollectionColumnTypeHandler>();
    table[20] = std::make_unique<PcmMemorySizeColumnTypeHandler>();
    table[21] = std::make_unique<SystemMemorySizeColumnTypeHandler>();
    table[22] = std::make_unique<ColorColumnTypeHandler>();
    table[23] = std::make_unique<NoteColumnTypeHandler>();
    table[24] = std::make_unique<IsInProgramBankColumnTypeHandler>();
    table[25] = std::make_unique<BankAndProgramColumnTypeHandler>();
    table[26] = std::make_unique<ProductColumnTypeHandler>();
    table[27] = std::make_unique<AdditionalTypeColumnTypeHandler>();
    table[28] = std::make_unique<WriteProtectedColumnTypeHandler>();
    return table;
}

} // namespace

// The returned pointer stays owned by the static table, so callers may keep it but must not delete
// it. C++ makes the initialisation of the local static safe against several threads arriving at
// once.
const SoundDatabase::ColumnTypeHandler* SoundDatabase::columnTypeHandlers(int column)
{
    // Built once, on first use (the first table's constructor), kept to exit.
    static const HandlerTable handlers = makeHandlers();
    // Rejects negative numbers before the cast to an unsigned index, where -1 would become a huge
    // value.
    if (column < 0 || column >= numColumns)
        return nullptr;
    return handlers[static_cast<std::size_t>(column)].get();
}

} // namespace Calypter

namespace Poco
{
namespace Data
{

// Takes up numColumns consecutive positions: with pos 0 the id has position 0 and the last column
// numColumns - 1. The id handler may leave its position unbound, but the position still counts.
void TypeHandler<ZarvProtocolMessage::SoundDatabase::Record>::bind(std::size_t pos, const Record& record,
                                                                   AbstractBinder::Ptr binder,
                                                                   AbstractBinder::Direction direction)
{
    AbstractBinder& target = *binder.get();
    for (int i = 0; i < Calypter::SoundDatabase::numColumns; ++i)
        Calypter::SoundDatabase::columnTypeHandlers(i)->bind(pos + static_cast<std::size_t>(i), target, record,
                                                             direction);
}

// Most handlers overwrite their field, but the text lists append, so the record should arrive with
// those lists empty. The extraction for repeated records meets this by adding a new element for
// each row.
void TypeHandler<ZarvProtocolMessage::SoundDatabase::Record>::extract(std::size_t pos, Record& record, const Record&,
                                                                      AbstractExtractor::Ptr extractor)
{
    AbstractExtractor& source = *extractor.get();
    for (int i = 0; i < Calypter::SoundDatabase::numColumns; ++i)
        Calypter::SoundDatabase::columnTypeHandlers(i)->extract(pos + static_cast<std::size_t>(i), source, record);
}

// The record is not needed, because each handler knows its column's type without seeing a value.
void TypeHandler<ZarvProtocolMessage::SoundDatabase::Record>::prepare(std::size_t pos, const Record&,
                                                                      AbstractPreparator::Ptr preparator)
{
    AbstractPreparator& target = *preparator.get();
    for (int i = 0; i < Calypter::SoundDatabase::numColumns; ++i)
        Calypter::SoundDatabase::columnTypeHandlers(i)->prepare(pos + static_cast<std::size_t>(i), target);
}

} // namespace Data
} // namespace Poco
