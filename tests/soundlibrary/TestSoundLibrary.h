/*
 * Stands in for a sound library in tests, with no storage behind it. Apart from the null views and
 * two zero counts, the operations return one shared flag, so a test switches them together between
 * success and failure. Some also copy their arguments into public fields for the test to read
 * afterwards, or hand out prepared rows or a prepared record. The fields are not reset between
 * calls, so they show the latest one.
 */
#pragma once

#include "Database/SoundLibraryBase.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace soundlibrary_test
{

using namespace Calypter;

/** A library whose operations record their arguments and answer what the test sets. */
class TestLibrary : public SoundLibraryBase
{
public:
    // What the operations answer.
    bool answer = true;
    // Copied to the caller by getRowIdsForUuids even while the answer is false.
    std::vector<long long> rowIdsAnswer;
    // Reaches the caller of readRecord only while the answer is true; otherwise the caller's
    // record stays as it was.
    Record recordAnswer;

    // What they were called with.
    std::vector<long long> duplicatedIds;
    // Zero until the first duplicateSound, so a test can tell a call that did not come from one
    // with a positive batch size.
    int duplicateBatchSize = 0;
    RowIds metadataRows;
    std::set<Column> metadataColumns;
    RowIds readRows;
    std::vector<Poco::UUID> askedUuids;

    using SoundLibraryBase::callListeners;
    using SoundLibraryBase::removeSampleCollection;
    using SoundLibraryBase::setSampleCollection;
    using SoundLibraryBase::setSampleCollections;

    std::unique_ptr<SoundDatabaseViewBase> createView(const google::protobuf::RepeatedField<int>&,
                                                      const SortCondition&, const SearchCondition&) override
    {
        return nullptr;
    }
    std::unique_ptr<SoundDatabaseViewBase> createView() override { return nullptr; }
    bool importFolder(const ImportOptions&, ImportResult&) override { return answer; }
    bool importFile(const ImportOptions&, ImportResult&) override { return answer; }
    bool importFromBufferAndFinalize(const std::string&, const ImportOptions&, ImportResult&) override
    {
        return answer;
    }
    bool updateObjectInfoTotal(const ObjectInfo&, long long&) override { return answer; }
    bool importFromBuffer(const std::vector<std::string>&, const ImportOptions&, ImportResult&, int) override
    {
        return answer;
    }
    bool exportManyToBuffers(const std::vector<long long>&, std::vector<std::string>&, bool, int) override
    {
        return answer;
    }
    bool updateObjectInfo(const std::vector<ObjectInfo>&, RowIds&, int) override { return answer; }
    // The arguments are stored whatever the answer is, so a test can check them for a failing call
    // too; the options are not kept.
    bool duplicateSound(const std::vector<long long>& rowIds, const DuplicateOptions&, DuplicateResult&,
                        int batchSize) override
    {
        duplicatedIds = rowIds;
        duplicateBatchSize = batchSize;
        return answer;
    }
    bool deleteSounds(const std::vector<long long>&, int) override { return answer; }
    bool deleteSound(const RowIds&) override { return answer; }
    bool deleteAllSoundsForType(const std::vector<DataType>&) override { return answer; }
    // The columns come by value, so the set can be moved into the field; the record passed along
    // is not kept.
    bool updateMetadata(const RowIds& rows, std::set<Column> columns, const Record&) override
    {
        metadataRows = rows;
        metadataColumns = std::move(columns);
        return answer;
    }
    bool addTag(const RowIds&, const std::vector<std::string>&) override { return answer; }
    bool removeTag(const RowIds&, const std::vector<std::string>&) override { return answer; }
    bool rebuildDatabase(const ImportOptions&, ImportResult&) override { return answer; }
    bool readRecordByUuid(const Poco::UUID&, Record&) override { return answer; }
    bool readRecord(long long, Record& record) override
    {
        if (answer)
            record = recordAnswer;
        return answer;
    }
    // Only notes which rows were asked for. The output list gets no records even when the answer
    // is true.
    bool readMultipleRecords(const RowIds& rows, google::protobuf::RepeatedPtrField<Record>&) override
    {
        readRows = rows;
        return answer;
    }
    bool getExampleRecord(const RowIds&, std::set<Column>&, Record&) override { return answer; }
    bool getIdsMatchingDataTypes(const std::vector<DataType>&, RowIds&) override { return answer; }
    // Replaces what the caller's vector held, and does not match its length to the number of
    // UUIDs.
    bool getRowIdsForUuids(const std::vector<Poco::UUID>& uuids, std::vector<long long>& rowIds) override
    {
        askedUuids = uuids;
        rowIds = rowIdsAnswer;
        return answer;
    }
    bool getCollectionMultiSampleList(std::vector<std::pair<Poco::UUID, std::string>>&,
                                      const std::set<std::string>&) override
    {
        return answer;
    }
    int32_t remapMultiSampleReferences(const UuidNameMap&, const std::set<std::string>&, std::string&) override
    {
        return 0;
    }
    bool getMultiSampleRemapTable(const UuidNameMap&, const std::set<std::string>&,
                                  std::map<Poco::UUID, Poco::UUID>&, std::string&) override
    {
        return answer;
    }
    bool getCollectionNames(const std::vector<DataType>&, std::vector<std::string>&) override { return answer; }
    bool getUniqueStringValues(Column, std::set<std::string>&, DataType) override { return answer; }
    uint64_t getTotalWaveMotionDataSize() override { return 0; }
    bool exportToBuffer(long long, std::string&, bool) override { return answer; }
    bool getStorageSize(const RowIds&, uint64_t&) override { return answer; }

    // No operation above tells the listeners of a change, so a test calls this to play a library
    // whose sounds changed.
    void notifySoundsChanged(const RowIds& rows) { callListeners(&Listener::soundsChanged, rows); }
};

} // namespace soundlibrary_test
