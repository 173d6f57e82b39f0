# Helpers that keep every subsystem's CMakeLists short. Sources are picked up
# by folder, so adding a unit is adding its .h/.cpp pair.

set(QDEK_WARNINGS -Wall -Wextra)

# qdek_core_library(NAME DIR <folder> [DEPS ...])
# A GUI-free static library of every .cpp in <folder> (not recursive).
# Links no Qt, ever.
function(qdek_core_library name)
  cmake_parse_arguments(A "" "DIR" "DEPS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.c)
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${A_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${A_DIR})
  target_compile_options(${name} PRIVATE ${QDEK_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
endfunction()

# qdek_gui_library(NAME DIR <folder> [DEPS ...]): Qt Widgets library of a gui/ folder.
function(qdek_gui_library name)
  cmake_parse_arguments(A "" "DIR" "DEPS" ${ARGN})
  if(NOT QDEK_GUI)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.h)
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_DEPS} Qt6::Widgets)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${A_DIR})
  target_compile_options(${name} PRIVATE ${QDEK_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Qt6::Widgets)
endfunction()

# qdek_test_dir(NAME DIR <folder> LIBS ...): one GoogleTest program of every
# .cpp in <folder>, registered with CTest test by test.
function(qdek_test_dir name)
  cmake_parse_arguments(A "" "DIR" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  if(NOT A_DIR MATCHES "/gui$")
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  endif()
  target_compile_options(${name} PRIVATE ${QDEK_WARNINGS})
  target_include_directories(${name} PRIVATE ${A_DIR} ${CMAKE_SOURCE_DIR}/tests/common)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    QDEK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QDEK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
