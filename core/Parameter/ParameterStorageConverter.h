#pragma once

#include "Object/ParameterDescriptor.h"
#include "Object/ParameterValue.h"
#include "Parameter/ParameterDescriptor.pb.h"

#include <cmath>
#include <cstdint>

namespace Calypter
{

/** Maps between the value an integer descriptor keeps and the value its
    object's stored message holds. Stateless once built; any thread. The
    descriptor argument names the descriptor the conversion runs for. */
class ParameterStorageConverter
{
public:
    virtual ~ParameterStorageConverter() = default;

    virtual ParameterValue convertValueToStorage(const ParameterDescriptor* descriptor,
                                                 const ParameterValue& value) const = 0;
    virtual ParameterValue convertValueFromStorage(const ParameterDescriptor* descriptor,
                                                   const ParameterValue& stored) const = 0;
};

/** Both directions return the value unchanged. */
class GenericParameterStorageConverter : public ParameterStorageConverter
{
public:
    ParameterValue convertValueToStorage(const ParameterDescriptor*, const ParameterValue& value) const override
    {
        return value;
    }
    ParameterValue convertValueFromStorage(const ParameterDescriptor*, const ParameterValue& stored) const override
    {
        return stored;
    }

    /** The process-wide instance, built on first use and destroyed at exit. */
    static GenericParameterStorageConverter& getSharedInstance();
};

/** The engine's integer counts units of 1/N; the stored form is a float. */
template <int N>
class ScaledFloatParameterStorageConverter : public ParameterStorageConverter
{
public:
    ParameterValue convertValueToStorage(const ParameterDescriptor*, const ParameterValue& value) const override
    {
        const float number = static_cast<float>(ParameterDescriptor::intOf(value));
        if (N == 1)
            return ParameterValue(number);
        constexpr float reciprocal = 1.0f / static_cast<float>(N);
        return ParameterValue(number * reciprocal);
    }

    /** Rounds to the nearest unit, halves away from zero; a stored value that
        is not a float (or is out of the int32 range) gives 0. */
    ParameterValue convertValueFromStorage(const ParameterDescriptor*, const ParameterValue& stored) const override
    {
        if (!stored.isFloat())
            return ParameterValue(int32_t(0));
        const float scaled = std::roundf(stored.toFloat() * static_cast<float>(N));
        if (!(scaled >= -2147483648.0f && scaled < 2147483648.0f))
            return ParameterValue(int32_t(0));
        return ParameterValue(static_cast<int32_t>(scaled));
    }

    static ScaledFloatParameterStorageConverter& getSharedInstance()
    {
        static ScaledFloatParameterStorageConverter instance;
        return instance;
    }
};

/** Maps engine enumeration values 0..N-1 onto protobuf enumeration numbers
    through a table filled by the derived class; a stored number that is in no
    entry reads back as the default index D. */
template <typename P, typename E, int N, int D>
class TableMappingStorageConverter : public ParameterStorageConverter
{
public:
    static constexpr int size = N;
    static constexpr int defaultIndex = D;

    /** table[engine value] when the value is an int within the table, else table[0]. */
    ParameterValue convertValueToStorage(const ParameterDescriptor*, const ParameterValue& value) const override
    {
        return ParameterValue(toStorage(value.isInt() ? value.toInt() : 0));
    }
    ParameterValue convertValueFromStorage(const ParameterDescriptor*, const ParameterValue& stored) const override
    {
        return ParameterValue(fromStorage(ParameterDescriptor::intOf(stored)));
    }

    /** The protobuf number of an engine value; values outside the table map like 0. */
    int32_t toStorage(int32_t engineValue) const
    {
        return table[engineValue >= 0 && engineValue < N ? engineValue : 0];
    }
    /** The first engine value whose entry equals the stored number, else D. */
    int32_t fromStorage(int32_t storedNumber) const
    {
        for (int i = 0; i < N; ++i)
            if (table[i] == storedNumber)
                return i;
        return D;
    }
    const int32_t* getTable() const { return table; }

protected:
    int32_t table[N] = {};
};

/** Engine parameter types onto wire types: [0, 1, 2, 3, 4, 5, 8, 6, 7]. */
class ParameterTypeStorageConverter
    : public TableMappingStorageConverter<ZarvProtocolMessage::ParameterDescriptor_Type,
                                          ParameterDescriptor::ParameterType, 9, 0>
{
public:
    ParameterTypeStorageConverter();

    static const ParameterTypeStorageConverter& getSharedInstance();
};

} // namespace Calypter
