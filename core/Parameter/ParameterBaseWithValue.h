#pragma once

#include "Parameter/ParameterBase.h"

#include <Poco/UUID.h>

#include <cstdint>
#include <string>

namespace Calypter
{

/** A parameter that stores one value of type T (int, long long, bool,
    std::string or Poco::UUID) and answers it from getValue. Storing from a
    variant is left to the concrete classes (storeValue). */
template <typename T>
class ParameterBaseWithValue : public ParameterBase
{
public:
    explicit ParameterBaseWithValue(const std::string& name = std::string(), T initial = T())
        : ParameterBase(name), value(initial)
    {
    }

    ParameterValue getValue() const override { return toParameterValue(value); }

    const T& getStoredValue() const { return value; }

protected:
    /** Stores without notification. */
    void storeValue(const T& newValue) { value = newValue; }

    /** The integer of a 64-bit or 32-bit integer value; 0 for any other value. */
    static long long integerOf(const ParameterValue& v)
    {
        return v.isInt64() ? static_cast<long long>(v.toInt64()) : v.isInt() ? v.toInt() : 0;
    }

    static ParameterValue toParameterValue(int v) { return ParameterValue(static_cast<int32_t>(v)); }
    static ParameterValue toParameterValue(long long v) { return ParameterValue(static_cast<int64_t>(v)); }
    static ParameterValue toParameterValue(bool v) { return ParameterValue(static_cast<int32_t>(v ? 1 : 0)); }
    static ParameterValue toParameterValue(const std::string& v) { return ParameterValue(v); }
    static ParameterValue toParameterValue(const Poco::UUID& v) { return ParameterValue(v); }

private:
    T value;
};

} // namespace Calypter
