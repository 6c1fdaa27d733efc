#pragma once

// The RPC runtime over ZeroMQ: everything a client or a server includes.
#include "rpcz/application.h"
#include "rpcz/closure.h"
#include "rpcz/connection_manager.h"
#include "rpcz/rpc.h"
#include "rpcz/rpc_channel.h"
#include "rpcz/rpc_error.h"
#include "rpcz/server.h"
#include "rpcz/service.h"
