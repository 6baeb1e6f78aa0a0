# Helpers that build Zelka plugins: a shared library named after the target with no "lib" in
# front (mycontroller.so, as a definition names it), position-independent, compiled against
# the SDK headers, exporting only the entry points the SDK declares (ZELKA_EXPORT).
#
#   zelka_add_controller(NAME SOURCE...)   a controller plugin
#   zelka_add_sensor(NAME SOURCE...)       a sensor plugin
#
# Both give an ordinary target: link more libraries or set properties on it as usual.

function(_zelka_add_plugin name)
  if(NOT ARGN)
    message(FATAL_ERROR "zelka_add_controller / zelka_add_sensor(${name}): no source files given")
  endif()
  # MODULE: loaded at run time, never linked against.
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE Zelka::sdk)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(zelka_add_controller name)
  _zelka_add_plugin(${name} ${ARGN})
endfunction()

function(zelka_add_sensor name)
  _zelka_add_plugin(${name} ${ARGN})
endfunction()
