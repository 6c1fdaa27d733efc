// protoc-gen-rpcz: run by protoc as --plugin=protoc-gen-rpcz=... --rpcz_out=DIR.
#include <google/protobuf/compiler/plugin.h>

#include "RpczGenerator.h"

int main(int argc, char* argv[]) {
  rpcz::plugin::RpczGenerator generator;
  return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
