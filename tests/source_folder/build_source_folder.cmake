# The source folder that an installation carries ("quellcode") builds on its
# own with the README's recipe: copies the files of SOURCE_LIST below
# SOURCE_DIR into WORK_DIR/quellcode, configures there with the "release"
# preset and builds TARGET. Run with cmake -P.
cmake_minimum_required(VERSION 3.25)
foreach(required SOURCE_DIR SOURCE_LIST WORK_DIR TARGET)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "build_source_folder.cmake: ${required} is not set")
  endif()
endforeach()

include(${SOURCE_DIR}/setup/copy_sources.cmake)
set(folder ${WORK_DIR}/quellcode)
file(REMOVE_RECURSE ${WORK_DIR})
olvara_copy_sources(${SOURCE_DIR} ${SOURCE_LIST} ${folder})

# Only what the list names may be there: no test, tool or script folder.
foreach(left_out tests tools scripts bench fuzz)
  if(EXISTS ${folder}/${left_out})
    message(FATAL_ERROR "the source folder holds ${left_out}/, which it should not")
  endif()
endforeach()

function(run step)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${folder}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${step} of the source folder failed (${status}):\n${out}")
  endif()
  message(STATUS "${step}: ok")
endfunction()

run(configure ${CMAKE_COMMAND} --preset release)
run(build ${CMAKE_COMMAND} --build --preset release --target ${TARGET})
