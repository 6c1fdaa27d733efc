#pragma once

#include <string>

#include <google/protobuf/compiler/code_generator.h>

namespace rpcz {
namespace plugin {

// Generates, for every schema file X.proto, X.rpcz.h and X.rpcz.cc: per
// service a base class derived from rpcz::service and a client stub
// (<Service>_Stub) with an asynchronous and a blocking entry per method.
// Files without a service get near-empty outputs, so a build can list the
// outputs of every schema file.
class RpczGenerator : public google::protobuf::compiler::CodeGenerator {
 public:
  bool Generate(const google::protobuf::FileDescriptor* file, const std::string& parameter,
                google::protobuf::compiler::GeneratorContext* context,
                std::string* error) const override;
};

}  // namespace plugin
}  // namespace rpcz
