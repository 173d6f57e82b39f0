# Helpers that keep every subsystem's CMakeLists short. Sources are picked up
# by folder, so adding a unit is adding its .h/.cpp pair.

# Warnings stop the test command's build (it asks for that) and any Debug build
# of a developer; an optimised build meets the optimisers' false alarms of some
# compiler versions, which must not keep a user from the program.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(QDEK_WERROR_DEFAULT ON)
else()
  set(QDEK_WERROR_DEFAULT OFF)
endif()
option(QDEK_WERROR "Warnings stop the build of product targets" ${QDEK_WERROR_DEFAULT})
set(QDEK_WARNINGS -Wall -Wextra -Wshadow)
# Product code (libraries, tessbus, the probe and the program) stays free of
# the compiler's warnings; tests and simulations only show theirs. The fuzz
# build's other compiler only shows its own.
set(QDEK_PRODUCT_WARNINGS ${QDEK_WARNINGS})
if(QDEK_WERROR AND NOT QDEK_FUZZ)
  list(APPEND QDEK_PRODUCT_WARNINGS -Werror)
endif()

# Includes name their folder from the repository root ("platform/Files.h").
# Each layer compiles against a view of the tree that holds only itself and
# the layers below it (cmake/Layers.txt), so an upward include does not build.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/Layers.txt QDEK_LAYER_LINES REGEX "^[a-z]+:")
foreach(line ${QDEK_LAYER_LINES})
  string(REGEX MATCH "^([a-z]+):(.*)$" _ "${line}")
  set(layer ${CMAKE_MATCH_1})
  string(STRIP "${CMAKE_MATCH_2}" below)
  separate_arguments(below)
  set(view ${CMAKE_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${view})
  foreach(folder ${layer} ${below})
    if(NOT EXISTS ${view}/${folder})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
    endif()
  endforeach()
  set(QDEK_LAYER_VIEW_${layer} ${view})
endforeach()

# qdek_layer_view(<target> <layer>): the target sees its layer's view.
function(qdek_layer_view target layer)
  if(NOT DEFINED QDEK_LAYER_VIEW_${layer})
    message(FATAL_ERROR "No layer ${layer} in cmake/Layers.txt")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${QDEK_LAYER_VIEW_${layer}})
  else()
    target_include_directories(${target} PUBLIC ${QDEK_LAYER_VIEW_${layer}})
  endif()
endfunction()

# qdek_core_library(NAME DIR <folder> LAYER <layer> [DEPS ...])
# A GUI-free static library of every .cpp in <folder> (not recursive).
# Links no Qt, ever.
function(qdek_core_library name)
  cmake_parse_arguments(A "" "DIR;LAYER" "DEPS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.c)
  if(NOT srcs)
    add_library(${name} INTERFACE)
    qdek_layer_view(${name} ${A_LAYER})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  qdek_layer_view(${name} ${A_LAYER})
  target_compile_options(${name} PRIVATE ${QDEK_PRODUCT_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
endfunction()

# qdek_gui_library(NAME DIR <folder> LAYER <layer> [DEPS ...]): Qt Widgets library of a gui/ folder.
function(qdek_gui_library name)
  cmake_parse_arguments(A "" "DIR;LAYER" "DEPS" ${ARGN})
  if(NOT QDEK_GUI)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.h)
  if(NOT srcs)
    add_library(${name} INTERFACE)
    qdek_layer_view(${name} ${A_LAYER})
    target_link_libraries(${name} INTERFACE ${A_DEPS} Qt6::Widgets)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  qdek_layer_view(${name} ${A_LAYER})
  target_compile_options(${name} PRIVATE ${QDEK_PRODUCT_WARNINGS})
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
  else()
    # Offscreen form tests drive the widgets with QTest's clicks and keys.
    find_package(Qt6 REQUIRED COMPONENTS Test)
    target_link_libraries(${name} PRIVATE Qt6::Test)
    # Sources of one batch meet the layers' headers after Qt's, whose keyword
    # macros (signals, slots) would clash with the layers' own names.
    target_compile_definitions(${name} PRIVATE QT_NO_SIGNALS_SLOTS_KEYWORDS)
  endif()
  target_compile_options(${name} PRIVATE ${QDEK_WARNINGS})
  # Test sources compile in batches: their headers (the test framework's, Qt's,
  # the layers') are parsed once per batch, not once per source.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${QDEK_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 8)
  if(QDEK_UNITY_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A fixture in a source's anonymous namespace is seen from the batch file
    # that includes the source; GCC's warning about that says nothing here.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  # A position-dependent program starts without applying the sanitizers'
  # hundreds of thousands of relocations: a tenth of a second less per test.
  target_link_options(${name} PRIVATE -no-pie)
  # Test code itself is not optimised in debug builds (the layers under test
  # keep their flags): a third less compile time, no measurable run time.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  target_include_directories(${name} PRIVATE ${A_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/common)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    QDEK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QDEK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
