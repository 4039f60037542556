# kvr_add_test(NAME <name> LABEL <folder> SOURCES <files...> [LIBS <targets...>]
#              [TIMEOUT <seconds>] [RESOURCE_LOCK <names...>] [ENVIRONMENT <VAR=value...>])
#
# Builds one Qt Test executable and registers it with CTest. LABEL is the source
# folder the test covers (leds, app, dfu, flashsuite, handheld, repository,
# selfupdate, history). Tests run offscreen, from the build's bin/ folder, which
# is the program's working directory layout, with a data folder (history, log)
# of their own.
function(kvr_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  if(NOT T_NAME OR NOT T_LABEL)
    message(FATAL_ERROR "kvr_add_test needs NAME and LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
  # Helpers shared by the suites (message-box answering and the like).
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_definitions(${T_NAME} PRIVATE
    KVR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KVR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS ${T_LABEL}
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KVR_DATA_DIR=${CMAKE_CURRENT_BINARY_DIR}/data/${T_NAME};${T_ENVIRONMENT}")
  if(T_RESOURCE_LOCK)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()
