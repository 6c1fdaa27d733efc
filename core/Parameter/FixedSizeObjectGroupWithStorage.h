#pragma once

#include "Parameter/FixedSizeObjectGroup.h"

#include <google/protobuf/repeated_field.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace Calypter
{

/** A fixed group whose children are stored as a repeated field of their
    message (T::Message), one element per child in order. T writes and reads
    its message and can go back to its defaults (resetToDefaults). Owner's
    thread. */
template <typename T, std::size_t N>
class FixedSizeObjectGroupWithStorage : public FixedSizeObjectGroup<T, N>
{
public:
    using Messages = google::protobuf::RepeatedPtrField<typename T::Message>;

    using FixedSizeObjectGroup<T, N>::FixedSizeObjectGroup;

    /** Appends one element per child. */
    void writeToMessages(Messages& messages) const
    {
        for (std::size_t i = 0; i < N; ++i)
            (*this)[i].writeToMessage(*messages.Add());
    }

    /** Child i reads element i; children without an element go back to
        their defaults; elements beyond the children are ignored. */
    void readFromMessages(const Messages& messages)
    {
        const std::size_t count = std::min(N, static_cast<std::size_t>(std::max(0, messages.size())));
        for (std::size_t i = 0; i < N; ++i)
        {
            if (i < count)
                (*this)[i].readFromMessage(messages.Get(static_cast<int>(i)));
            else
                (*this)[i].resetToDefaults();
        }
    }
};

} // namespace Calypter
