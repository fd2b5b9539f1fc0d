# Helpers shared by the build of the subsystems, the tests and the benchmarks.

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
    MIRVO_SHARE_DIR="${MIRVO_SHARE_DIR}" MIRVO_SEABIOS_DIR="${MIRVO_SEABIOS_DIR}"
    MIRVO_SOURCE_SHARE_DIR="${CMAKE_SOURCE_DIR}/share")
endfunction()

# mirvo_depends(NAME DEP...): mirvo_NAME links the libraries mirvo_DEP (and with them, what they
# link): the floors below it.
function(mirvo_depends name)
  list(TRANSFORM ARGN PREPEND mirvo_ OUTPUT_VARIABLE deps)
  target_link_libraries(mirvo_${name} PUBLIC ${deps})
endfunction()

# mirvo_all: the whole machine for a program (the top library and all it links).
macro(mirvo_link_all top)
  find_package(Threads REQUIRED)
  add_library(mirvo_all INTERFACE)
  target_include_directories(mirvo_all INTERFACE "${CMAKE_SOURCE_DIR}")
  target_link_libraries(mirvo_all INTERFACE mirvo_${top} Threads::Threads ${CMAKE_DL_LIBS})
endmacro()
