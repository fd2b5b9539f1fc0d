# Helpers shared by the build of the subsystems, the tests and the benchmarks.

set(MIRVO_SUBSYSTEM_LIBS "")

# mirvo_subsystem(NAME DIR [ROOM...]): a static library mirvo_NAME made of every .cc directly in DIR
# and in each of its ROOMs (sub-folders of DIR) (machine/main.cc, the program's entry, stays out
# so that tests can link the machine).
function(mirvo_subsystem name dir)
  set(globs "${CMAKE_SOURCE_DIR}/${dir}/*.cc")
  foreach(room ${ARGN})
    list(APPEND globs "${CMAKE_SOURCE_DIR}/${dir}/${room}/*.cc")
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  list(FILTER sources EXCLUDE REGEX "/machine/main\\.cc$")
  if(NOT sources)
    set(sources "${CMAKE_SOURCE_DIR}/cmake/empty.cc")
  endif()
  add_library(mirvo_${name} STATIC ${sources})
  target_include_directories(mirvo_${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_compile_definitions(mirvo_${name} PRIVATE
    MIRVO_SHARE_DIR="${MIRVO_SHARE_DIR}" MIRVO_SEABIOS_DIR="${MIRVO_SEABIOS_DIR}")
  set(MIRVO_SUBSYSTEM_LIBS ${MIRVO_SUBSYSTEM_LIBS} mirvo_${name} PARENT_SCOPE)
endfunction()

# The subsystems call one another in both directions (the log reads the tick counter, the timers
# log), so every program links them as one group.
macro(mirvo_link_all)
  find_package(Threads REQUIRED)
  add_library(mirvo_all INTERFACE)
  target_include_directories(mirvo_all INTERFACE "${CMAKE_SOURCE_DIR}")
  target_link_libraries(mirvo_all INTERFACE
    -Wl,--start-group ${MIRVO_SUBSYSTEM_LIBS} -Wl,--end-group Threads::Threads ${CMAKE_DL_LIBS})
endmacro()
