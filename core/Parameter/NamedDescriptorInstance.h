#pragma once

// Defines accessor() returning a function-local static Class built from the
// arguments. The files of named instances list every accessor once at their
// end, so all instances are built before the program's entry, in that order.
#define CALYPTER_NAMED_INSTANCE(Class, accessor, ...)                                                                  \
    Class& accessor()                                                                                                  \
    {                                                                                                                  \
        static Class descriptor(__VA_ARGS__);                                                                          \
        return descriptor;                                                                                             \
    }
