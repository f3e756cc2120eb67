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

# vexa_test_front(<prefix> <folder>)
# A release application record whose embedded front end is the test front end in <folder>
# instead of the stand-in page: the table <prefix>_front and the library <prefix>_config, which
# a test's shell links in place of vexa_config_release.
function(vexa_test_front prefix folder)
  vexa_asset_table(${prefix}_front ${folder})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/record)
  set(conf ${CMAKE_SOURCE_DIR}/desktop-shell/vexa-studio.conf.json)
  add_custom_command(
    OUTPUT ${gen}/app_context.cpp ${gen}/app_info.hpp
    COMMAND vexa-configgen --conf ${conf} --out-dir ${gen} --assets ${prefix}_front --depfile ${gen}/record.d
    DEPENDS vexa-configgen ${conf}
    DEPFILE ${gen}/record.d
    VERBATIM)
  add_library(${prefix}_config STATIC ${gen}/app_context.cpp)
  target_compile_definitions(${prefix}_config PRIVATE VEXA_RELEASE=1)
  target_include_directories(${prefix}_config PUBLIC ${gen})
  target_link_libraries(${prefix}_config PUBLIC vexa_framework vexa_common ${prefix}_front PRIVATE vexa_warnings)
endfunction()

# vexa_web_extensions_beside(<target>)
# The shell finds its web-process extension beside its executable: a test's or benchmark's own
# shell gets a link to the built extension's folder.
function(vexa_web_extensions_beside target)
  add_dependencies(${target} vexa_media_extension)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ln -sfn ${VEXA_WEB_EXTENSIONS_DIR} $<TARGET_FILE_DIR:${target}>/web-extensions
    VERBATIM)
endfunction()
