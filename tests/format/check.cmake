# Compiles wrong_arguments.c with -Wall and expects a format warning for
# each mismatched call: printf-like operations carry the format attribute.
execute_process(
  COMMAND ${CC} -Wall -fsyntax-only -I${SRC}/include ${SRC}/tests/format/wrong_arguments.c
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
set(text "${out}${err}")
foreach(want "wrong_arguments.c:7:.*-Wformat" "wrong_arguments.c:8:.*-Wformat")
  if(NOT text MATCHES "${want}")
    message(FATAL_ERROR "no format warning matching '${want}':\n${text}")
  endif()
endforeach()
message(STATUS "format warnings as expected")
