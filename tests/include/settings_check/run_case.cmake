# cmake -DCASE=name -DWORK_DIR=dir -P run_case.cmake: configures the settings project with the
# case's value and checks that configuring stops with the case's message, or succeeds when the
# case expects none.
function(zerb_settings_case name setting value message)
  if(name STREQUAL CASE)
    set(SETTING "${setting}" PARENT_SCOPE)
    set(VALUE "${value}" PARENT_SCOPE)
    set(EXPECTED "${message}" PARENT_SCOPE)
    set(FOUND TRUE PARENT_SCOPE)
  endif()
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/cases.cmake)
if(NOT FOUND)
  message(FATAL_ERROR "no settings case ${CASE}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${WORK_DIR} "-D${SETTING}=${VALUE}"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${WORK_DIR}")
if(EXPECTED STREQUAL "")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SETTING} was refused:\n${err}")
  endif()
  return()
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "${SETTING} was accepted")
endif()
string(FIND "${err}" "${EXPECTED}" at)
if(at LESS 0)
  message(FATAL_ERROR "${SETTING} was refused without the message '${EXPECTED}':\n${err}")
endif()
