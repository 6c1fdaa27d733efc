#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TestSupport
{

/** Checks what every schema file shares: proto3, its package, arenas on, no
    generic services, and its imports in declaration order. */
inline void expectSchemaFileHeader(const google::protobuf::FileDescriptor* file, const std::string& package,
                                   const std::vector<std::string>& imports)
{
    EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(file->package(), package);
    EXPECT_TRUE(file->options().cc_enable_arenas());
    // Stubs come from our own RPC generator, never protobuf's generic services.
    EXPECT_FALSE(file->options().cc_generic_services());

    std::vector<std::string> actual;
    for (int i = 0; i < file->dependency_count(); ++i)
        actual.push_back(file->dependency(i)->name());
    EXPECT_EQ(actual, imports);
}

/** Adds message and the messages nested in it to messages, and the enums
    declared in them to enums. */
inline void countNestedTypes(const google::protobuf::Descriptor* message, int& messages, int& enums)
{
    ++messages;
    enums += message->enum_type_count();
    for (int i = 0; i < message->nested_type_count(); ++i)
        countNestedTypes(message->nested_type(i), messages, enums);
}

/** The file's messages and enums, nested ones included. */
inline void countAllTypes(const google::protobuf::FileDescriptor* file, int& messages, int& enums)
{
    messages = 0;
    enums = file->enum_type_count();
    for (int i = 0; i < file->message_type_count(); ++i)
        countNestedTypes(file->message_type(i), messages, enums);
}

} // namespace TestSupport
