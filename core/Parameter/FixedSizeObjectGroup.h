#pragma once

#include "Object/ServerObject.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"

#include <array>
#include <cstddef>
#include <string>

namespace Calypter
{

/** A server object that owns a fixed array of count children of one class,
    made with the group and named by their index ("0", "1", ...). The
    children are members: they live exactly as long as the group. Child i is
    answered for 0 <= i < count, null otherwise. Owner's thread. */
template <typename T, std::size_t N>
class FixedSizeObjectGroup : public ServerObject
{
public:
    static constexpr int size = static_cast<int>(N);

    explicit FixedSizeObjectGroup(const std::string& name) : ServerObject(name)
    {
        for (std::size_t i = 0; i < N; ++i)
        {
            ServerObject* child = &children[i];
            insertChildren(&child, 1, static_cast<int>(i));
            child->setName(DynamicSizeObjectGroupBase::getIndexName(static_cast<int>(i)));
        }
    }

    ~FixedSizeObjectGroup() override = default;

    /** The child at index; undefined outside 0..count-1 (use getChild to test). */
    T& operator[](std::size_t index) { return children[index]; }
    const T& operator[](std::size_t index) const { return children[index]; }

private:
    std::array<T, N> children;
};

} // namespace Calypter
