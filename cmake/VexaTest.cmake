# vexa_add_test(NAME <name> COMMAND <target-or-program> [ARGS...] [ENV netns dbus x11 mountns...]
#               [LABELS ...] [TIMEOUT s])
# ENV wraps the test in tests/support/with-env, which gives it a private network namespace,
# a private D-Bus session with an unlocked keyring, a virtual X display or a private mount
# namespace, in that order, so a test never touches the machine's own ports, keyring or /opt.
set(VEXA_WITH_ENV ${CMAKE_SOURCE_DIR}/tests/support/with-env)
function(vexa_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND;ENV;LABELS" ${ARGN})
  set(envs "")
  foreach(e IN LISTS T_ENV)
    list(APPEND envs "--${e}")
  endforeach()
  list(POP_FRONT T_COMMAND prog)
  if(TARGET ${prog})
    set(prog $<TARGET_FILE:${prog}>)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${VEXA_WITH_ENV} ${envs} -- ${prog} ${T_COMMAND})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT "VEXA_SOURCE_DIR=${CMAKE_SOURCE_DIR};VEXA_BINARY_DIR=${CMAKE_BINARY_DIR}")
  # A web view is three processes besides the test (shell, web and network process) and a
  # display server, and the media and storage tests keep them busy; counted as fewer jobs,
  # several of them overload the machine and the pages load slower than the shell's timings
  # expect.
  if("x11" IN_LIST T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES PROCESSORS 4)
  endif()
endfunction()
