#pragma once

// Private to the files of Calypter::Client (Client*.cpp): what several of them
// share. Not part of the client's interface; include it after "Client.h".

#include "Client.h"

namespace Calypter
{

namespace
{
namespace pb = ZarvProtocolMessage;
} // namespace

template <class Call>
void Client::tellConnectionListeners(Call call)
{
    connectionListeners.call(call);
}

} // namespace Calypter
