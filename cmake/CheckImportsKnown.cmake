# Checks that a built module imports only functions that the oldest Windows it
# must load on has: each import (DLL and function name, DLL names compared
# without case) must be in the list file KNOWN. A function missing there is
# either newer, and must then be looked up at run time (GetProcAddress), or
# old enough and only not listed yet: check its minimum Windows version in
# its documentation and add it to the list under its DLL.
#
#   cmake -DOBJDUMP=<objdump> -DDLL=<dll> -DKNOWN=<list> -P CheckImportsKnown.cmake
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)

foreach(variable OBJDUMP DLL KNOWN)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "CheckImportsKnown.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
if(dump MATCHES "file format pei-x86-64")
  set(architecture x64)
elseif(dump MATCHES "file format pei-i386")
  set(architecture x86)
else()
  message(FATAL_ERROR "${DLL}: neither a 32-bit nor a 64-bit x86 module")
endif()

# The list: "[name.dll]" starts a DLL's part for both architectures,
# "[name.dll x64]" one for that architecture alone; then one function a line.
# "#" starts a comment.
file(STRINGS ${KNOWN} list_lines)
set(dll)
set(known)
foreach(line ${list_lines})
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line MATCHES "^\\[([^] ]+)( +(x86|x64))?\\]$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    if(CMAKE_MATCH_3 AND NOT CMAKE_MATCH_3 STREQUAL architecture)
      set(dll "-")  # another architecture's part
    endif()
  elseif(line MATCHES "^\\[")
    message(FATAL_ERROR "${KNOWN}: ${line} is neither [name.dll] nor [name.dll x86|x64]")
  elseif(NOT line STREQUAL "")
    if(NOT dll)
      message(FATAL_ERROR "${KNOWN}: ${line} comes before any [name.dll]")
    endif()
    list(APPEND known "${dll}!${line}")
  endif()
endforeach()

# Only the import tables: delay-load imports come after them, exports last.
string(REGEX REPLACE ".*The Import Tables[^\n]*\n" "" imports_part "${dump}")
string(REGEX REPLACE "\nThe (Export|Delay Import) Tables.*" "" imports_part "${imports_part}")
string(REPLACE ";" "," imports_part "${imports_part}")
string(REPLACE "\n" ";" import_lines "${imports_part}")

set(problems)
set(count 0)
set(dll)
foreach(line ${import_lines})
  if(line MATCHES "DLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" dll_name)
    string(TOLOWER "${dll_name}" dll)
  elseif(dll AND line MATCHES "^\t[0-9a-fA-F]+\t +([0-9]+) +([^ \t]+)$")
    math(EXPR count "${count} + 1")
    if(NOT "${dll}!${CMAKE_MATCH_2}" IN_LIST known)
      list(APPEND problems "${dll_name}!${CMAKE_MATCH_2} (${architecture}) is not known to exist on Windows XP SP3 and Server 2003 SP2: check its minimum Windows version. If it is newer, look it up at run time (GetProcAddress), otherwise add it to ${KNOWN}")
    endif()
  elseif(dll AND line MATCHES "^\t[0-9a-fA-F]+\t +([0-9]+) *$")
    list(APPEND problems "${dll_name} ordinal ${CMAKE_MATCH_1}: an import by ordinal cannot be checked, import it by name")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "${DLL}: no imports found in the output of ${OBJDUMP} -p")
endif()
message(STATUS "${DLL}: each of its ${count} imports is in ${KNOWN}")
