find_package(GTest REQUIRED)
include(GoogleTest)

# vyr_add_gtest(<name> SOURCES ... [LIBS ...] [GUI])
# One test binary; each GoogleTest case becomes its own CTest test, listed when CTest runs.
function(vyr_add_gtest name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE vyr_testmain_gui)
  else()
    target_link_libraries(${name} PRIVATE vyr_testmain_core)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vyr_testsupport GTest::gtest GTest::gmock Qt6::Test)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()
