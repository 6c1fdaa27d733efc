# zarv_generate_proto(
#   SRCS <var> HDRS <var>          output lists of generated sources and headers
#   OUT_DIR <dir>                  where the generated tree goes
#   ROOTS <dir>...                 import roots, in lookup order
#   PROTOS <file>...               the schema files
#   [PLUGIN <target>])             our RPC code generator (adds <stem>.rpcz.{h,cc})
#
# One protoc run per schema file, with a depfile of its imports, so editing one
# file regenerates only that file and the files that import it.
function(zarv_generate_proto)
  cmake_parse_arguments(ARG "" "SRCS;HDRS;OUT_DIR;PLUGIN" "ROOTS;PROTOS" ${ARGN})
  set(srcs)
  set(hdrs)
  set(include_flags)
  foreach(root IN LISTS ARG_ROOTS)
    list(APPEND include_flags -I ${root})
  endforeach()
  file(MAKE_DIRECTORY ${ARG_OUT_DIR})

  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(proto ${proto} ABSOLUTE)
    set(rel)
    foreach(root IN LISTS ARG_ROOTS)
      get_filename_component(root ${root} ABSOLUTE)
      file(RELATIVE_PATH candidate ${root} ${proto})
      if(NOT candidate MATCHES "^\\.\\./")
        set(rel ${candidate})
        break()
      endif()
    endforeach()
    if(NOT rel)
      message(FATAL_ERROR "${proto} lies under none of the schema roots")
    endif()
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(outputs ${ARG_OUT_DIR}/${stem}.pb.cc ${ARG_OUT_DIR}/${stem}.pb.h)
    list(APPEND srcs ${ARG_OUT_DIR}/${stem}.pb.cc)
    list(APPEND hdrs ${ARG_OUT_DIR}/${stem}.pb.h)
    set(plugin_flags)
    set(plugin_deps)
    if(ARG_PLUGIN)
      list(APPEND outputs ${ARG_OUT_DIR}/${stem}.rpcz.cc ${ARG_OUT_DIR}/${stem}.rpcz.h)
      list(APPEND srcs ${ARG_OUT_DIR}/${stem}.rpcz.cc)
      list(APPEND hdrs ${ARG_OUT_DIR}/${stem}.rpcz.h)
      set(plugin_flags --plugin=protoc-gen-rpcz=$<TARGET_FILE:${ARG_PLUGIN}> --rpcz_out=${ARG_OUT_DIR})
      set(plugin_deps ${ARG_PLUGIN})
    endif()
    set(depfile ${ARG_OUT_DIR}/${stem}.d)
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND protobuf::protoc ${include_flags}
              --cpp_out=${ARG_OUT_DIR} ${plugin_flags}
              --dependency_out=${depfile}
              ${proto}
      DEPENDS ${proto} protobuf::protoc ${plugin_deps}
      DEPFILE ${depfile}
      COMMENT "Generating code for ${rel}"
      VERBATIM)
  endforeach()
  set(${ARG_SRCS} ${srcs} PARENT_SCOPE)
  set(${ARG_HDRS} ${hdrs} PARENT_SCOPE)
endfunction()
