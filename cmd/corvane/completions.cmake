# Writes the shell completion scripts of the built program:
#   cmake -DPROGRAM=<corvane> -DOUT_DIR=<dir> -P completions.cmake
foreach(shell bash zsh fish)
  execute_process(COMMAND ${PROGRAM} completion ${shell}
                  OUTPUT_FILE ${OUT_DIR}/${shell}.tmp RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} completion ${shell} failed: ${rc}")
  endif()
endforeach()
file(RENAME ${OUT_DIR}/bash.tmp ${OUT_DIR}/corvane)
file(RENAME ${OUT_DIR}/zsh.tmp ${OUT_DIR}/_corvane)
file(RENAME ${OUT_DIR}/fish.tmp ${OUT_DIR}/corvane.fish)
