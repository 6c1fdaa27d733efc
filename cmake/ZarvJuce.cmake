# JUCE from Debian's juce-modules-source, compiled once into the static library
# zarv_juce. The application and its tests link it and get the module headers
# and configuration from it, without compiling the modules again.
# zarv_juce_library(<name>) compiles another such library with the options of
# the folder that calls it (the ThreadSanitizer build's, tests/app/tsan).
#
# The project is GPLv3 and links JUCE's GPL edition, so the splash screen is off.
include_guard(GLOBAL)
find_package(JUCE 7.0.5 CONFIG REQUIRED)

function(zarv_juce_library name)
  set(ZARV_JUCE_MODULES
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_graphics juce::juce_gui_basics)

  set(ZARV_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_DARK_SPLASH_SCREEN=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_REPORT_APP_USAGE=0)

  add_library(${name} STATIC)
  target_link_libraries(${name}
    PRIVATE ${ZARV_JUCE_MODULES}
    PUBLIC juce::juce_recommended_config_flags
           juce::pkgconfig_JUCE_CURL_LINUX_DEPS
           juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
  target_compile_definitions(${name} PUBLIC ${ZARV_JUCE_DEFINITIONS})

  # The module targets are INTERFACE libraries whose sources compile into every
  # consumer: take only their headers and definitions for the consumers.
  foreach(module IN LISTS ZARV_JUCE_MODULES)
    get_target_property(dirs ${module} INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(defs ${module} INTERFACE_COMPILE_DEFINITIONS)
    if(dirs)
      target_include_directories(${name} SYSTEM PUBLIC ${dirs})
    endif()
    if(defs)
      target_compile_definitions(${name} PUBLIC ${defs})
    endif()
  endforeach()

  # The toolkit's modules are the largest files of the build: at -O1 they compile
  # in about two thirds of the time, and the updater's windows need no more.
  target_compile_options(${name} PRIVATE -O1)

  # JUCE 7.0.5 copies empty memory blocks with memcpy (nullptr, nullptr, 0); its
  # own sources leave that one undefined-behaviour check out of a sanitizer build.
  if(ZARV_ASAN)
    target_compile_options(${name} PRIVATE -fno-sanitize=nonnull-attribute)
  endif()
endfunction()

zarv_juce_library(zarv_juce)
