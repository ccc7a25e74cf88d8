# Builds targets a second time, from a copy of the sources in another folder
# with another build folder, and compares each file with the one this tree
# built, byte for byte. On a difference it prints the differing offsets, with
# the PE part (headers or section) each falls in, and fails.
#
#   cmake -DSOURCE=<source dir> -DWORK=<scratch dir> -DTOOLCHAIN=<toolchain, relative to SOURCE>
#         -DBUILD_TYPE=<type> -DGENERATOR=<generator> -DOBJDUMP=<objdump>
#         -DTARGETS=a;b -DFILES=<built file>;... -DRELATIVE=<path in a tree>;... -P CheckReproducible.cmake
#
# FILES are the files of this tree and RELATIVE their paths below a build
# folder, pairwise.
foreach(variable SOURCE WORK TOOLCHAIN BUILD_TYPE GENERATOR OBJDUMP TARGETS FILES RELATIVE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "CheckReproducible.cmake needs -D${variable}=...")
  endif()
endforeach()

# Another source folder and another build folder, of other lengths than this tree's.
set(copy ${WORK}/sources-copied-elsewhere)
set(tree ${WORK}/another-build)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${copy})
file(COPY ${SOURCE}/CMakeLists.txt ${SOURCE}/cmake ${SOURCE}/Install DESTINATION ${copy})

execute_process(COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${tree} -G ${GENERATOR}
                        -DCMAKE_TOOLCHAIN_FILE=${copy}/${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the second build in ${tree} failed:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${tree} --target ${TARGETS}
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the second build of ${TARGETS} in ${tree} failed:\n${output}")
endif()

# "file offset size" of each PE part, from objdump's section headers.
function(describe_parts file out)
  execute_process(COMMAND ${OBJDUMP} -h ${file} OUTPUT_VARIABLE dump)
  string(REGEX MATCHALL "\n +[0-9]+ [^ ]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+ +[0-9a-f]+" lines "${dump}")
  set(parts)
  foreach(line ${lines})
    string(REGEX MATCH "[0-9]+ ([^ ]+) +([0-9a-f]+) +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+)" _ "${line}")
    math(EXPR size "0x${CMAKE_MATCH_2}")
    math(EXPR start "0x${CMAKE_MATCH_3}")
    if(start GREATER 0)  # sections without bytes in the file (.bss) have none
      list(APPEND parts "${CMAKE_MATCH_1}:${start}:${size}")
    endif()
  endforeach()
  set(${out} ${parts} PARENT_SCOPE)
endfunction()

set(failures)
foreach(first second IN ZIP_LISTS FILES RELATIVE)
  set(second ${tree}/${second})
  execute_process(COMMAND cmp -l ${first} ${second} OUTPUT_VARIABLE differences
                  ERROR_VARIABLE error RESULT_VARIABLE status)
  if(status EQUAL 0)
    message(STATUS "${first}: the same bytes as a second build in ${tree}")
    continue()
  endif()
  if(NOT status EQUAL 1)
    list(APPEND failures "cannot compare ${first} with ${second}: ${error}")
    continue()
  endif()
  describe_parts(${first} parts)
  # cmp -l: "<1-based offset> <octal byte> <octal byte>" per differing byte.
  string(REGEX MATCHALL "[0-9]+ +[0-7]+ +[0-7]+" lines "${differences}")
  list(LENGTH lines count)
  set(shown)
  set(index 0)
  foreach(line ${lines})
    if(index EQUAL 40)
      list(APPEND shown "...")
      break()
    endif()
    math(EXPR index "${index} + 1")
    string(REGEX MATCH "([0-9]+) +([0-7]+) +([0-7]+)" _ "${line}")
    math(EXPR offset "${CMAKE_MATCH_1} - 1")
    math(EXPR hex "${offset}" OUTPUT_FORMAT HEXADECIMAL)
    set(where "headers")
    foreach(part ${parts})
      string(REPLACE ":" ";" part "${part}")
      list(GET part 0 name)
      list(GET part 1 start)
      list(GET part 2 size)
      math(EXPR end "${start} + ${size}")
      if(offset GREATER_EQUAL start AND offset LESS end)
        math(EXPR into "${offset} - ${start}" OUTPUT_FORMAT HEXADECIMAL)
        set(where "${name}+${into}")
      endif()
    endforeach()
    list(APPEND shown "${hex} (${where}): octal ${CMAKE_MATCH_2} here, ${CMAKE_MATCH_3} there")
  endforeach()
  list(JOIN shown "\n    " text)
  list(APPEND failures "${first} and ${second} differ in ${count} bytes:\n    ${text}")
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
file(REMOVE_RECURSE ${WORK})
