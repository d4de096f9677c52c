# tulvex_add_test(<name> <source>... [LIBS <lib>...])
# Builds one QtTest executable from the sources, links it with the core library,
# the shared test support and the given libraries, and registers it with CTest
# on the offscreen platform.
function(tulvex_add_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE tulvex_test_support ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TULVEX_HOME=${CMAKE_BINARY_DIR}/test-home-unused"
    TIMEOUT 300)
endfunction()
