# vexa_add_test(NAME <name> COMMAND <target-or-program> [ARGS...] [ENV netns dbus x11 mountns...]
#               [LABELS ...] [TIMEOUT s] [SHARDS n])
# ENV wraps the test in tests/support/with-env, which gives it a private network namespace,
# a private D-Bus session with an unlocked keyring, a virtual X display or a private mount
# namespace, in that order, so a test never touches the machine's own ports, keyring or /opt.
# SHARDS splits a GoogleTest program's cases into n tests <name>_1 ... <name>_n that run side by
# side, each in environments of its own.
set(VEXA_WITH_ENV ${CMAKE_SOURCE_DIR}/tests/support/with-env)
function(vexa_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;SHARDS" "COMMAND;ENV;LABELS" ${ARGN})
  set(envs "")
  foreach(e IN LISTS T_ENV)
    list(APPEND envs "--${e}")
  endforeach()
  list(POP_FRONT T_COMMAND prog)
  if(TARGET ${prog})
    set(prog $<TARGET_FILE:${prog}>)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(environment "VEXA_SOURCE_DIR=${CMAKE_SOURCE_DIR};VEXA_BINARY_DIR=${CMAKE_BINARY_DIR}")
  set(names ${T_NAME})
  if(T_SHARDS)
    set(names "")
    foreach(i RANGE 1 ${T_SHARDS})
      list(APPEND names ${T_NAME}_${i})
    endforeach()
  endif()
  set(index 0)
  foreach(name IN LISTS names)
    add_test(NAME ${name} COMMAND ${VEXA_WITH_ENV} ${envs} -- ${prog} ${T_COMMAND})
    set(shard "")
    if(T_SHARDS)
      set(shard ";GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index}")
      math(EXPR index "${index} + 1")
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
      ENVIRONMENT "${environment}${shard}")
    # A web-view test keeps about two cores busy (measured: CPU time over wall time 1.2-2.0 for
    # the shell, WebKit's processes and the display server together). The window tests are the
    # long ones: they start first, and the quick ones fill the cores they leave.
    if("x11" IN_LIST T_ENV)
      set_tests_properties(${name} PROPERTIES PROCESSORS 2 COST 100)
    endif()
  endforeach()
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
