#include "RpczGenerator.h"

#include <cctype>
#include <map>
#include <memory>
#include <vector>

#include <google/protobuf/compiler/cpp/names.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>

namespace rpcz {
namespace plugin {

namespace {

using google::protobuf::FileDescriptor;
using google::protobuf::MethodDescriptor;
using google::protobuf::ServiceDescriptor;
using google::protobuf::io::Printer;
typedef std::map<std::string, std::string> Vars;

std::string StripProto(const std::string& filename) {
  const std::string suffix = ".proto";
  if (filename.size() >= suffix.size() &&
      filename.compare(filename.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return filename.substr(0, filename.size() - suffix.size());
  }
  return filename;
}

std::vector<std::string> SplitPackage(const std::string& package) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : package) {
    if (c == '.') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

std::string IncludeGuard(const std::string& path) {
  std::string guard = "RPCZ_GENERATED_";
  for (char c : path) {
    guard += std::isalnum(static_cast<unsigned char>(c))
                 ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                 : '_';
  }
  return guard + "_";
}

std::string ClassName(const google::protobuf::Descriptor* descriptor) {
  return google::protobuf::compiler::cpp::QualifiedClassName(descriptor);
}

Vars MethodVars(const MethodDescriptor* method) {
  Vars vars;
  vars["service"] = method->service()->name();
  vars["method"] = method->name();
  vars["index"] = std::to_string(method->index());
  vars["request"] = ClassName(method->input_type());
  vars["response"] = ClassName(method->output_type());
  return vars;
}

void OpenNamespaces(Printer& printer, const FileDescriptor* file) {
  for (const std::string& part : SplitPackage(file->package())) {
    printer.Print("namespace $part$ {\n", "part", part);
  }
  printer.Print("\n");
}

void CloseNamespaces(Printer& printer, const FileDescriptor* file) {
  std::vector<std::string> parts = SplitPackage(file->package());
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    printer.Print("}  // namespace $part$\n", "part", *it);
  }
}

void GenerateServiceDeclaration(Printer& printer, const ServiceDescriptor* service) {
  Vars vars;
  vars["service"] = service->name();
  printer.Print(vars,
      "class $service$_Stub;\n"
      "\n"
      "// The base of an implementation of $service$. Every method answers\n"
      "// METHOD_NOT_IMPLEMENTED unless overridden; an override answers exactly\n"
      "// once through its reply handle. Methods run on worker threads of the runtime.\n"
      "class $service$ : public ::rpcz::service {\n"
      " protected:\n"
      "  $service$();\n"
      "\n"
      " public:\n"
      "  typedef $service$_Stub Stub;\n"
      "\n"
      "  virtual ~$service$();\n"
      "  $service$(const $service$&) = delete;\n"
      "  $service$& operator=(const $service$&) = delete;\n"
      "\n"
      "  static const ::google::protobuf::ServiceDescriptor* descriptor();\n"
      "\n"
      "  const ::google::protobuf::ServiceDescriptor* GetDescriptor() override;\n"
      "  const ::google::protobuf::Message& GetRequestPrototype(\n"
      "      const ::google::protobuf::MethodDescriptor* method) const override;\n"
      "  const ::google::protobuf::Message& GetResponsePrototype(\n"
      "      const ::google::protobuf::MethodDescriptor* method) const override;\n"
      "  void call_method(const ::google::protobuf::MethodDescriptor* method,\n"
      "                   const ::google::protobuf::Message& request,\n"
      "                   ::std::unique_ptr< ::rpcz::server_channel> channel) override;\n");
  if (service->method_count() > 0) printer.Print("\n");
  for (int i = 0; i < service->method_count(); ++i) {
    printer.Print(MethodVars(service->method(i)),
        "  virtual void $method$(const $request$& request,\n"
        "      ::rpcz::reply< $response$> response);\n");
  }
  printer.Print(vars,
      "};\n"
      "\n"
      "// The client side of $service$. Not copyable; holds no per-call state, so\n"
      "// several threads may call through one stub. The blocking entries throw\n"
      "// ::rpcz::rpc_error unless the call ends with status OK; a deadline of -1\n"
      "// waits without limit.\n"
      "class $service$_Stub {\n"
      " public:\n"
      "  // Owns the channel. The service name sent is the schema's (\"$service$\").\n"
      "  explicit $service$_Stub(::std::unique_ptr< ::rpcz::rpc_channel> channel);\n"
      "  $service$_Stub(::std::unique_ptr< ::rpcz::rpc_channel> channel,\n"
      "      const ::std::string& service_name);\n"
      "  // Borrows the channel, which must outlive the stub.\n"
      "  explicit $service$_Stub(::rpcz::rpc_channel& channel);\n"
      "  $service$_Stub(::rpcz::rpc_channel& channel, const ::std::string& service_name);\n"
      "  ~$service$_Stub();\n"
      "  $service$_Stub(const $service$_Stub&) = delete;\n"
      "  $service$_Stub& operator=(const $service$_Stub&) = delete;\n"
      "\n"
      "  ::rpcz::rpc_channel& channel() const { return *channel_; }\n");
  for (int i = 0; i < service->method_count(); ++i) {
    printer.Print(MethodVars(service->method(i)),
        "\n"
        "  void $method$(const $request$& request,\n"
        "      $response$* response, ::rpcz::rpc* rpc, ::rpcz::closure* done);\n"
        "  void $method$(const $request$& request,\n"
        "      $response$* response, ::std::int32_t deadline_ms = -1);\n");
  }
  printer.Print(
      "\n"
      " private:\n"
      "  ::std::unique_ptr< ::rpcz::rpc_channel> owned_channel_;\n"
      "  ::rpcz::rpc_channel* channel_;\n"
      "  ::std::string service_name_;\n"
      "};\n"
      "\n");
}

void GenerateServiceDefinition(Printer& printer, const ServiceDescriptor* service) {
  Vars vars;
  vars["service"] = service->name();
  vars["service_index"] = std::to_string(service->index());
  printer.Print(vars,
      "$service$::$service$() {}\n"
      "\n"
      "$service$::~$service$() {}\n"
      "\n"
      "const ::google::protobuf::ServiceDescriptor* $service$::descriptor() {\n"
      "  assign_descriptors_once();\n"
      "  return $service$_descriptor_;\n"
      "}\n"
      "\n"
      "const ::google::protobuf::ServiceDescriptor* $service$::GetDescriptor() {\n"
      "  return descriptor();\n"
      "}\n"
      "\n");
  for (int i = 0; i < service->method_count(); ++i) {
    printer.Print(MethodVars(service->method(i)),
        "void $service$::$method$(const $request$&,\n"
        "    ::rpcz::reply< $response$> response) {\n"
        "  response.send_error(::rpcz::rpc_response_header::METHOD_NOT_IMPLEMENTED,\n"
        "      \"Method $method$() not implemented.\");\n"
        "}\n"
        "\n");
  }
  printer.Print(vars,
      "void $service$::call_method(const ::google::protobuf::MethodDescriptor* method,\n"
      "    const ::google::protobuf::Message& request,\n"
      "    ::std::unique_ptr< ::rpcz::server_channel> channel) {\n"
      "  switch (method->index()) {\n");
  for (int i = 0; i < service->method_count(); ++i) {
    printer.Print(MethodVars(service->method(i)),
        "    case $index$:\n"
        "      $method$(static_cast<const $request$&>(request),\n"
        "          ::rpcz::reply< $response$>(::std::move(channel)));\n"
        "      break;\n");
  }
  printer.Print(
      "    default:\n"
      "      GOOGLE_LOG(FATAL) << \"Bad method index; this should never happen.\";\n"
      "      break;\n"
      "  }\n"
      "}\n"
      "\n");
  for (const char* which : {"Request", "Response"}) {
    Vars kind = vars;
    kind["which"] = which;
    kind["type"] = std::string(which) == "Request" ? "input_type" : "output_type";
    printer.Print(kind,
        "const ::google::protobuf::Message& $service$::Get$which$Prototype(\n"
        "    const ::google::protobuf::MethodDescriptor* method) const {\n"
        "  switch (method->index()) {\n");
    for (int i = 0; i < service->method_count(); ++i) {
      Vars method = MethodVars(service->method(i));
      method["class"] = std::string(which) == "Request" ? method["request"] : method["response"];
      printer.Print(method,
          "    case $index$:\n"
          "      return $class$::default_instance();\n");
    }
    printer.Print(kind,
        "    default:\n"
        "      GOOGLE_LOG(FATAL) << \"Bad method index; this should never happen.\";\n"
        "      return *::google::protobuf::MessageFactory::generated_factory()->GetPrototype(\n"
        "          method->$type$());\n"
        "  }\n"
        "}\n"
        "\n");
  }
}

void GenerateStubDefinition(Printer& printer, const ServiceDescriptor* service) {
  Vars vars;
  vars["service"] = service->name();
  printer.Print(vars,
      "$service$_Stub::$service$_Stub(::std::unique_ptr< ::rpcz::rpc_channel> channel)\n"
      "    : owned_channel_(::std::move(channel)),\n"
      "      channel_(owned_channel_.get()),\n"
      "      service_name_($service$::descriptor()->name()) {}\n"
      "\n"
      "$service$_Stub::$service$_Stub(::std::unique_ptr< ::rpcz::rpc_channel> channel,\n"
      "    const ::std::string& service_name)\n"
      "    : owned_channel_(::std::move(channel)),\n"
      "      channel_(owned_channel_.get()),\n"
      "      service_name_(service_name) {}\n"
      "\n"
      "$service$_Stub::$service$_Stub(::rpcz::rpc_channel& channel)\n"
      "    : channel_(&channel), service_name_($service$::descriptor()->name()) {}\n"
      "\n"
      "$service$_Stub::$service$_Stub(::rpcz::rpc_channel& channel,\n"
      "    const ::std::string& service_name)\n"
      "    : channel_(&channel), service_name_(service_name) {}\n"
      "\n"
      "$service$_Stub::~$service$_Stub() {}\n"
      "\n");
  for (int i = 0; i < service->method_count(); ++i) {
    printer.Print(MethodVars(service->method(i)),
        "void $service$_Stub::$method$(const $request$& request,\n"
        "    $response$* response, ::rpcz::rpc* rpc, ::rpcz::closure* done) {\n"
        "  channel_->call_method(service_name_, $service$::descriptor()->method($index$),\n"
        "      request, response, rpc, done);\n"
        "}\n"
        "\n"
        "void $service$_Stub::$method$(const $request$& request,\n"
        "    $response$* response, ::std::int32_t deadline_ms) {\n"
        "  ::rpcz::rpc rpc;\n"
        "  rpc.set_deadline_ms(deadline_ms);\n"
        "  channel_->call_method(service_name_, $service$::descriptor()->method($index$),\n"
        "      request, response, &rpc, nullptr);\n"
        "  rpc.wait();\n"
        "  if (!rpc.ok()) throw ::rpcz::rpc_error(rpc);\n"
        "}\n"
        "\n");
  }
}

void GenerateHeader(Printer& printer, const FileDescriptor* file) {
  Vars vars;
  vars["file"] = file->name();
  vars["guard"] = IncludeGuard(StripProto(file->name()) + ".rpcz.h");
  vars["pb_h"] = StripProto(file->name()) + ".pb.h";
  printer.Print(vars,
      "// Generated by protoc-gen-rpcz from $file$. Do not edit.\n"
      "#ifndef $guard$\n"
      "#define $guard$\n"
      "\n"
      "#include \"$pb_h$\"\n");
  if (file->service_count() == 0) {
    printer.Print(vars, "\n#endif  // $guard$\n");
    return;
  }
  printer.Print(
      "\n"
      "#include <cstdint>\n"
      "#include <memory>\n"
      "#include <string>\n"
      "\n"
      "#include \"rpcz/rpc_channel.h\"\n"
      "#include \"rpcz/service.h\"\n"
      "\n"
      "namespace google {\n"
      "namespace protobuf {\n"
      "class ServiceDescriptor;\n"
      "class MethodDescriptor;\n"
      "class Message;\n"
      "}  // namespace protobuf\n"
      "}  // namespace google\n"
      "\n"
      "namespace rpcz {\n"
      "class closure;\n"
      "class rpc;\n"
      "class rpc_channel;\n"
      "class server_channel;\n"
      "}  // namespace rpcz\n"
      "\n");
  OpenNamespaces(printer, file);
  for (int i = 0; i < file->service_count(); ++i) {
    GenerateServiceDeclaration(printer, file->service(i));
  }
  CloseNamespaces(printer, file);
  printer.Print(vars, "\n#endif  // $guard$\n");
}

void GenerateSource(Printer& printer, const FileDescriptor* file) {
  Vars vars;
  vars["file"] = file->name();
  vars["rpcz_h"] = StripProto(file->name()) + ".rpcz.h";
  printer.Print(vars,
      "// Generated by protoc-gen-rpcz from $file$. Do not edit.\n"
      "#include \"$rpcz_h$\"\n");
  if (file->service_count() == 0) return;
  printer.Print(
      "\n"
      "#include <mutex>\n"
      "\n"
      "#include <google/protobuf/descriptor.h>\n"
      "#include <google/protobuf/message.h>\n"
      "#include <google/protobuf/stubs/logging.h>\n"
      "\n"
      "#include \"rpcz/closure.h\"\n"
      "#include \"rpcz/rpc.h\"\n"
      "#include \"rpcz/rpc_channel.h\"\n"
      "#include \"rpcz/rpc_error.h\"\n"
      "\n");
  OpenNamespaces(printer, file);
  printer.Print("namespace {\n\n");
  for (int i = 0; i < file->service_count(); ++i) {
    printer.Print("const ::google::protobuf::ServiceDescriptor* $service$_descriptor_ = nullptr;\n",
                  "service", file->service(i)->name());
  }
  printer.Print(vars,
      "std::once_flag descriptors_once_;\n"
      "\n"
      "void assign_descriptors() {\n"
      "  const ::google::protobuf::FileDescriptor* file =\n"
      "      ::google::protobuf::DescriptorPool::generated_pool()->FindFileByName(\n"
      "          \"$file$\");\n"
      "  GOOGLE_CHECK(file != NULL);\n");
  for (int i = 0; i < file->service_count(); ++i) {
    printer.Print("  $service$_descriptor_ = file->service($index$);\n", "service",
                  file->service(i)->name(), "index", std::to_string(i));
  }
  printer.Print(
      "}\n"
      "\n"
      "void assign_descriptors_once() {\n"
      "  std::call_once(descriptors_once_, &assign_descriptors);\n"
      "}\n"
      "\n"
      "}  // namespace\n"
      "\n");
  for (int i = 0; i < file->service_count(); ++i) {
    GenerateServiceDefinition(printer, file->service(i));
    GenerateStubDefinition(printer, file->service(i));
  }
  CloseNamespaces(printer, file);
}

}  // namespace

bool RpczGenerator::Generate(const FileDescriptor* file, const std::string& /*parameter*/,
                             google::protobuf::compiler::GeneratorContext* context,
                             std::string* /*error*/) const {
  const std::string stem = StripProto(file->name());
  {
    std::unique_ptr<google::protobuf::io::ZeroCopyOutputStream> output(
        context->Open(stem + ".rpcz.h"));
    Printer printer(output.get(), '$');
    GenerateHeader(printer, file);
  }
  {
    std::unique_ptr<google::protobuf::io::ZeroCopyOutputStream> output(
        context->Open(stem + ".rpcz.cc"));
    Printer printer(output.get(), '$');
    GenerateSource(printer, file);
  }
  return true;
}

}  // namespace plugin
}  // namespace rpcz
