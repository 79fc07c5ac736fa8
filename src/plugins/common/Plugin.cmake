# Shared by the encoder libraries: brimla_encoder_plugin(<file name> <sources...>)
# builds <file name>.so into the system folder over libmp3lame, exporting only
# the entry points marked BRIMLA_PLUGIN_EXPORT.
if(NOT TARGET brimla_mp3lame)
  pkg_check_modules(MP3LAME QUIET IMPORTED_TARGET GLOBAL lame)
  add_library(brimla_mp3lame INTERFACE IMPORTED GLOBAL)
  if(MP3LAME_FOUND)
    target_link_libraries(brimla_mp3lame INTERFACE PkgConfig::MP3LAME)
  else()
    # Some distributions ship libmp3lame without a pkg-config file.
    find_path(MP3LAME_INCLUDE_DIR lame.h PATH_SUFFIXES lame REQUIRED)
    find_library(MP3LAME_LIBRARY mp3lame REQUIRED)
    target_include_directories(brimla_mp3lame INTERFACE ${MP3LAME_INCLUDE_DIR})
    target_link_libraries(brimla_mp3lame INTERFACE ${MP3LAME_LIBRARY})
  endif()
endif()

set(BRIMLA_PLUGIN_COMMON ${CMAKE_CURRENT_LIST_DIR})

function(brimla_encoder_plugin name)
  set(target brimla_plugin_${name})
  add_library(${target} MODULE ${ARGN})
  target_include_directories(${target} PRIVATE ${BRIMLA_PLUGIN_COMMON}/.. ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE brimla_mp3lame)
  # The version script also hides the C++ library's unique symbols, which
  # visibility attributes cannot.
  target_link_options(${target} PRIVATE -Wl,--version-script=${BRIMLA_PLUGIN_COMMON}/exports.map)
  # Sanitizer runtimes are resolved from the program under clang, so the
  # check for unresolved symbols only holds in plain builds.
  if(NOT BRIMLA_SANITIZE AND NOT BRIMLA_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${BRIMLA_PLUGIN_COMMON}/exports.map)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}
    SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${BRIMLA_LIB_OUTPUT})
  install(TARGETS ${target} LIBRARY DESTINATION ${BRIMLA_INSTALL_LIBDIR})
  # tests/ makes the plugin tests depend on these.
  set_property(GLOBAL APPEND PROPERTY BRIMLA_PLUGIN_TARGETS ${target})
endfunction()
