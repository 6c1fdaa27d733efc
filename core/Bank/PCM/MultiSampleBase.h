#pragma once

#include <Poco/UUID.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Calypter
{

class MultiSampleKeyZoneBase;
class SampleBankBase;

/** A multisample of a bank: key zones in ascending key order, each playing
    one sample. Created by its bank and lives as long as it; read-only. */
class MultiSampleBase
{
public:
    /** Bound to its bank and index by the bank (bind) when made in bulk. */
    MultiSampleBase() = default;
    MultiSampleBase(SampleBankBase& bank, int32_t index) : bank(&bank), index(index) {}
    virtual ~MultiSampleBase() = default;

    MultiSampleBase(const MultiSampleBase&) = delete;
    MultiSampleBase& operator=(const MultiSampleBase&) = delete;

    virtual std::string getName() const = 0;
    virtual std::string getVendorName() const = 0;
    virtual int32_t getNumKeyZones() const = 0;
    /** index below getNumKeyZones. */
    virtual MultiSampleKeyZoneBase* getKeyZone(int32_t index) const = 0;
    virtual MultiSampleKeyZoneBase* getKeyZoneVariant1(int32_t index) const { return getKeyZone(index); }
    virtual MultiSampleKeyZoneBase* getKeyZoneVariant2(int32_t index) const { return getKeyZone(index); }
    virtual bool isAvailable() const = 0;
    /** Maker word, the bank's id, storage type 2, the bank's collection
        index, the multisample's index (the null UUID without a bank). */
    virtual Poco::UUID getUuid() const;
    /** How many start types beyond type 0 its samples offer (its number of
        start offsets); 0. */
    virtual uint8_t getTypeCode() const { return 0; }

    /** The key zone that plays key: the first with bottom <= key <= top,
        searched from a guess of key x (n - 1) / 128 (below the guess's bottom
        downward first, else upward first, then the other way); null for a
        negative key or when no zone holds it. No lock, no allocation. */
    MultiSampleKeyZoneBase* findKeyZone(int32_t key) const;

    SampleBankBase* getBank() const { return bank; }
    int32_t getIndex() const { return index; }
    const std::vector<std::string>& getLabels() const { return labels; }

protected:
    void bind(SampleBankBase& owner, int32_t position)
    {
        bank = &owner;
        index = position;
    }

    SampleBankBase* bank = nullptr;
    int32_t index = 0;
    std::vector<std::string> labels;
};

} // namespace Calypter
