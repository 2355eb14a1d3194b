# Installs the build into a fresh prefix, then builds the example program
# against the installed CMake package and runs it on a demo table; the
# pkg-config file must name the same libraries and headers.
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P install_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file bin/larder-tool lib/liblarder_sqlite.so lib/pkgconfig/larder.pc lib/cmake/Larder/LarderConfig.cmake
             include/larder-engine/larder/components.h include/larder-engine/engine/cursor/cursor.h)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# Libraries built with the sanitizers need their runtime in the program too.
set(flags "")
if(SANITIZE)
  set(flags -fsanitize=address,undefined)
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/print_table -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${prefix}/bin/larder-tool demo ${WORK_DIR}/db --shades 3)
run(${WORK_DIR}/build/print-table ${WORK_DIR}/db Codes)
if(NOT out MATCHES "^CodeType\tCode\tDescription\tWarehouse\tBay\n" OR NOT out MATCHES "\tMain warehouse\t")
  message(FATAL_ERROR "unexpected output of print-table:\n${out}")
endif()

set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(pkg-config --cflags --libs larder)
if(NOT out MATCHES "-I[^ ]*/include/larder-engine" OR NOT out MATCHES "-llarder-components .*-llarder-types")
  message(FATAL_ERROR "unexpected pkg-config output: ${out}")
endif()
string(REGEX MATCH "-I([^ \n]*)" include "${out}")
if(NOT EXISTS ${CMAKE_MATCH_1}/larder/cursor.h)
  message(FATAL_ERROR "pkg-config names ${CMAKE_MATCH_1}, which holds no larder/cursor.h")
endif()
