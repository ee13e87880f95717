# corvane_test(<name> SOURCES <files...> LIBS <targets...> [LABEL unit|e2e])
# One GoogleTest executable; its cases are listed to CTest when the tests run,
# so building stays fast.
function(corvane_test name)
  if(NOT CORVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${CORVANE_TEST_OPTIMIZE})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${T_LABEL} TIMEOUT 120)
endfunction()

# corvane_library(<target> [LIBS <deps...>] [TEST_LIBS <deps...>] [TESTS_APART])
# A static library of every .cpp in the current folder but the *_test.cpp
# files, which become the test executable <target>_test. TESTS_APART
# compiles the tests one source at a time in a unity build, for test sources
# that give their fixtures the same names.
function(corvane_library target)
  cmake_parse_arguments(L "TESTS_APART" "" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${L_LIBS})
  if(tests)
    corvane_test(${target}_test SOURCES ${tests} LIBS ${target} ${L_TEST_LIBS})
    if(L_TESTS_APART)
      set_target_properties(${target}_test PROPERTIES UNITY_BUILD OFF)
    endif()
  endif()
endfunction()
