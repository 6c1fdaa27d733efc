// Checks the registered descriptors of the synthesizer-model schema against
// the expected tables: file facts and imports, every message field (number,
// type, label, oneof, deprecated option) and every enum value, all in
// declaration order.
#include "SchemaModelTables.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

// Referencing one generated type keeps the shared schema library linked in,
// so its files are registered before the pool is searched.
#include "Bank/Performance.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Package shared by all the files checked here. It is put in front of the table names for pool
// lookups and stripped again when names are compared.
const std::string kPackage = "ZarvProtocolMessage";

const DescriptorPool& pool() {
  // Touch a generated type so the library's registrations have run.
  (void)ZarvProtocolMessage::Performance::descriptor();
  // The generated pool holds only files compiled into the program and lives as long as the
  // process. A lookup for a name it does not hold returns null, so callers check before use.
  return *DescriptorPool::generated_pool();
}

// The prefix includes the dot, so only whole package names match. "ZarvProtocolMessage.A.B"
// becomes "A.B", while a type from another package keeps its full name and stands out in a
// comparison.
std::string withoutPackage(const std::string& fullName) {
  const std::string prefix = kPackage + ".";
  return fullName.compare(0, prefix.size(), prefix) == 0 ? fullName.substr(prefix.size()) : fullName;
}

// Cuts a table cell into entries, trims spaces and drops blank ones, so "a; b;" split at ';' gives
// "a" and "b". Tabs and line breaks are not trimmed.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) {
    const auto first = part.find_first_not_of(' ');
    const auto last = part.find_last_not_of(' ');
    if (first != std::string::npos) parts.push_back(part.substr(first, last - first + 1));
  }
  return parts;
}

// Renders a field in the notation of the tables.
std::string describe(const FieldDescriptor& field) {
  std::string type;
  if (field.message_type() != nullptr)
    type = withoutPackage(field.message_type()->full_name());
  else if (field.enum_type() != nullptr)
    type = withoutPackage(field.enum_type()->full_name());
  else
    type = field.type_name();
  // The result starts with number, name and type, and markers follow in a fixed order. A repeated
  // string field 4 named tag gives "4 tag string*". The tables must use the same spelling, since
  // whole strings are compared.
  std::string text = std::to_string(field.number()) + " " + field.name() + " " + type;
  if (field.is_repeated()) text += "*";
  // A proto3 field marked optional also reports a oneof here, a synthetic one, so it would show up
  // with an "@" suffix.
  if (field.containing_oneof() != nullptr) text += "@" + field.containing_oneof()->name();
  if (field.options().deprecated()) text += "!";
  return text;
}

// Walks the whole nesting tree. A map field would add its generated entry type as a nested
// message, which would then need a table row too.
void collectMessages(const Descriptor& message, std::set<std::string>& names) {
  names.insert(withoutPackage(message.full_name()));
  for (int i = 0; i < message.nested_type_count(); ++i) collectMessages(*message.nested_type(i), names);
}

// Sees only enums declared inside a message. Callers must add top-level enums of a file
// themselves.
void collectEnums(const Descriptor& message, std::set<std::string>& names) {
  for (int i = 0; i < message.enum_type_count(); ++i)
    names.insert(withoutPackage(message.enum_type(i)->full_name()));
  for (int i = 0; i < message.nested_type_count(); ++i) collectEnums(*message.nested_type(i), names);
}

// Paths of the files in the tables, used to check that a type found by name really comes from one
// of them.
std::set<std::string> tableFiles() {
  std::set<std::string> paths;
  for (const auto& row : SchemaModelTables::files()) paths.insert(row.path);
  return paths;
}

TEST(SchemaModelDescriptors, EveryFileResolvesByPathWithItsFacts) {
  for (const auto& row : SchemaModelTables::files()) {
    SCOPED_TRACE(row.path);
    const FileDescriptor* file = pool().FindFileByName(row.path);
    // A fatal failure leaves the whole test and not just this row, so rows after a missing file
    // are not checked.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), kPackage);
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
    EXPECT_TRUE(file->options().cc_enable_arenas());
    EXPECT_EQ(file->service_count(), 0);
    EXPECT_EQ(file->extension_count(), 0);
    EXPECT_EQ(file->message_type_count(), row.topLevelMessages);
    EXPECT_EQ(file->enum_type_count(), row.topLevelEnums);

    // Messages are listed first and enums after them, because the descriptor keeps separate lists.
    // The table's declares cell must follow that order even where the file mixes the two.
    std::vector<std::string> declared;
    for (int i = 0; i < file->message_type_count(); ++i) declared.push_back(file->message_type(i)->name());
    for (int i = 0; i < file->enum_type_count(); ++i) declared.push_back(file->enum_type(i)->name());
    EXPECT_EQ(declared, split(row.declares, ' '));

    std::vector<std::string> imports;
    for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
    // The table's C strings are copied into std::string so that the comparison looks at text and
    // not at pointers. Import order counts.
    EXPECT_EQ(imports, std::vector<std::string>(row.imports.begin(), row.imports.end()));
  }
}

TEST(SchemaModelDescriptors, MessagesHaveTheirFieldsInDeclarationOrder) {
  for (const auto& row : SchemaModelTables::messages()) {
    SCOPED_TRACE(row.name);
    // Nested messages are found the same way, with a dotted name such as Outer.Inner after the
    // package.
    const Descriptor* message = pool().FindMessageTypeByName(kPackage + "." + row.name);
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(tableFiles().count(message->file()->name())) << message->file()->name();

    std::vector<std::string> actual;
    // field(i) follows the order in the schema file, not the field numbers, so moving a field
    // fails this test even though its encoding stays the same.
    for (int i = 0; i < message->field_count(); ++i) actual.push_back(describe(*message->field(i)));
    EXPECT_EQ(actual, split(row.fields, ';'));
  }
}

TEST(SchemaModelDescriptors, EnumsHaveTheirValuesInDeclarationOrder) {
  for (const auto& row : SchemaModelTables::enums()) {
    SCOPED_TRACE(row.name);
    const EnumDescriptor* enumType = pool().FindEnumTypeByName(kPackage + "." + row.name);
    ASSERT_NE(enumType, nullptr);
    ASSERT_TRUE(tableFiles().count(enumType->file()->name())) << enumType->file()->name();

    std::vector<std::string> actual;
    // Each value is written as NAME=number, and the table separates the entries by spaces. Both
    // the order and the numbers have to match.
    for (int i = 0; i < enumType->value_count(); ++i)
      actual.push_back(enumType->value(i)->name() + "=" + std::to_string(enumType->value(i)->number()));
    EXPECT_EQ(actual, split(row.values, ' '));
  }
}

TEST(SchemaModelDescriptors, NestedTypesAreDeclaredInOrder) {
  for (const auto& row : SchemaModelTables::nested()) {
    SCOPED_TRACE(row.message);
    const Descriptor* message = pool().FindMessageTypeByName(kPackage + "." + row.message);
    ASSERT_NE(message, nullptr);
    std::vector<std::string> messages;
    // Covers direct children only and uses their short names. A type nested deeper is checked
    // through a row for its own parent.
    for (int i = 0; i < message->nested_type_count(); ++i) messages.push_back(message->nested_type(i)->name());
    std::vector<std::string> enums;
    for (int i = 0; i < message->enum_type_count(); ++i) enums.push_back(message->enum_type(i)->name());
    EXPECT_EQ(messages, split(row.messages, ' '));
    EXPECT_EQ(enums, split(row.enums, ' '));
  }
}

// The tables are complete: each file declares exactly the messages and enums
// that the tables list for it, nested ones included.
TEST(SchemaModelDescriptors, TablesCoverEveryDeclaredType) {
  // The other tests start from the tables and cannot notice a type that has no row. This one
  // starts from the files and compares sets, so both a type without a row and a row without a type
  // fail.
  std::set<std::string> declaredMessages;
  std::set<std::string> declaredEnums;
  for (const auto& row : SchemaModelTables::files()) {
    const FileDescriptor* file = pool().FindFileByName(row.path);
    ASSERT_NE(file, nullptr) << row.path;
    for (int i = 0; i < file->message_type_count(); ++i) {
      collectMessages(*file->message_type(i), declaredMessages);
      collectEnums(*file->message_type(i), declaredEnums);
    }
    // Top-level enums belong to no message, so collectEnums has not picked them up.
    for (int i = 0; i < file->enum_type_count(); ++i)
      declaredEnums.insert(withoutPackage(file->enum_type(i)->full_name()));
  }
  std::set<std::string> tabledMessages;
  for (const auto& row : SchemaModelTables::messages()) tabledMessages.insert(row.name);
  std::set<std::string> tabledEnums;
  for (const auto& row : SchemaModelTables::enums()) tabledEnums.insert(row.name);
  EXPECT_EQ(declaredMessages, tabledMessages);
  EXPECT_EQ(declaredEnums, tabledEnums);
}

// Every import a file names resolves, and the files that name each other
// across areas load in one pool.
TEST(SchemaModelDescriptors, ImportsResolveInTheGeneratedPool) {
  // Uses non-fatal checks, so one run reports every import that does not resolve, each with the
  // file that names it.
  for (const auto& row : SchemaModelTables::files())
    for (const char* import : row.imports)
      EXPECT_NE(pool().FindFileByName(import), nullptr) << row.path << " -> " << import;
}

}  // namespace
