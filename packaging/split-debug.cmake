# Run by make install (and so by make package) on each installed program:
# its debug symbols go to DEBUG_DIR/.build-id/xx/yyyy.debug (the layout gdb
# looks in under its debug-file-directory, as /usr/lib/debug), and the
# installed program is stripped, with a link to that file. Expects
# PROGRAMS, BINDIR and DEBUG_DIR.
find_program(OBJCOPY objcopy REQUIRED)
find_program(READELF readelf REQUIRED)
foreach(program ${PROGRAMS})
  set(installed "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${BINDIR}/${program}")
  execute_process(COMMAND ${READELF} -n -S "${installed}" OUTPUT_VARIABLE notes RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${installed} cannot be read as an ELF program")
  endif()
  if(NOT notes MATCHES "\\.debug_info")
    continue()  # stripped already, or built without debug symbols
  endif()
  if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${installed} has no build id to file its debug symbols under")
  endif()
  set(debug "${DEBUG_DIR}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  get_filename_component(folder "${debug}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  execute_process(COMMAND ${OBJCOPY} --only-keep-debug --compress-debug-sections "${installed}" "${debug}"
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${OBJCOPY} --strip-all --remove-section=.comment --add-gnu-debuglink=${debug}
                          "${installed}" COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "Stripped: ${installed} (debug symbols in ${debug})")
endforeach()
