# Fails when a program source (tools/, utility/, sql/) includes an engine header
# other than the public ones in engine/include/larder/.
file(GLOB_RECURSE sources ${ROOT}/tools/*.cpp ${ROOT}/tools/*.h ${ROOT}/utility/*.cpp ${ROOT}/utility/*.h
  ${ROOT}/sql/*.cpp ${ROOT}/sql/*.h)
set(bad)
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]engine/")
  foreach(line IN LISTS lines)
    list(APPEND bad "${source}: ${line}")
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "Programs must include only \"larder/...\" headers:\n${text}")
endif()
