#pragma once

#include "Parameter/ParameterBase.h"

#include <Poco/UUID.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Calypter
{

namespace ParameterStorage
{

/** The stored value of a parameter. A number is atomic (relaxed): meters and
    engine threads store it while clients read it, with no lock between them.
    Other values (strings, UUIDs) change only under the context's write lock. */
template <typename T, bool = std::is_arithmetic<T>::value>
class Stored
{
public:
    using Read = const T&;
    explicit Stored(T initial) : value(std::move(initial)) {}
    Read load() const { return value; }
    void store(const T& newValue) { value = newValue; }

private:
    T value;
};

template <typename T>
class Stored<T, true>
{
public:
    using Read = T;
    explicit Stored(T initial) : value(initial) {}
    Read load() const { return value.load(std::memory_order_relaxed); }
    void store(T newValue) { value.store(newValue, std::memory_order_relaxed); }

private:
    std::atomic<T> value;
};

} // namespace ParameterStorage

/** A parameter that stores one value of type T (int, long long, bool,
    std::string or Poco::UUID) and answers it from getValue. Storing from a
    variant is left to the concrete classes (storeValue). A number may be
    stored and read from different threads without a lock (each access is
    atomic, relaxed); getStoredValue then answers a copy. */
template <typename T>
class ParameterBaseWithValue : public ParameterBase
{
public:
    explicit ParameterBaseWithValue(const std::string& name = std::string(), T initial = T())
        : ParameterBase(name), value(std::move(initial))
    {
    }

    ParameterValue getValue() const override { return toParameterValue(value.load()); }

    typename ParameterStorage::Stored<T>::Read getStoredValue() const { return value.load(); }

protected:
    /** Stores without notification. */
    void storeValue(const T& newValue) { value.store(newValue); }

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
    ParameterStorage::Stored<T> value;
};

} // namespace Calypter
