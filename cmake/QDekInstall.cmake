# What `cmake --install BUILD --prefix P` puts where:
#   bin/QDekCal, bin/qdek-probe       the program and the diagnostics command
#   lib/libtessbus.so                 beside bin/ as the program looks for it
#   include/tessbus.h                 the library's C interface for hosts
#   share/QDekCal/                    the files the program ships: Templates/,
#                                     etc/ (the manual's place)
#   share/applications/, share/icons/ the desktop entry and its icon
# The program finds share/QDekCal/ beside its bin/ folder and then keeps what
# it writes in the user's folders (platform/ProgramPlaces.h). The simulated
# adapters and modules of tests/sim are a test world and stay out.
set(QDEK_SHARE share/QDekCal)
if(TARGET QDekCal)
  install(TARGETS QDekCal RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_SOURCE_DIR}/viewer/gui/templates/GPSMap.html DESTINATION ${QDEK_SHARE}/Templates)
  install(FILES ${CMAKE_SOURCE_DIR}/viewer/gui/templates/GPSMap.html DESTINATION ${QDEK_SHARE}/Templates
          RENAME GPSMapCloudMade.html)
  install(DIRECTORY DESTINATION ${QDEK_SHARE}/etc)
  install(FILES ${CMAKE_SOURCE_DIR}/app/desktop/QDekCal.desktop DESTINATION share/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/app/desktop/QDekCal.svg DESTINATION share/icons/hicolor/scalable/apps)
endif()
if(TARGET tessbus)
  install(TARGETS tessbus LIBRARY DESTINATION lib)
  install(FILES ${CMAKE_SOURCE_DIR}/canlib/tessbus.h DESTINATION include)
endif()
# With the simulated world built in, qdek-probe needs the world's shared
# library, which is not installed: only a build without it installs the probe.
if(TARGET qdek-probe AND NOT QDEK_SIM)
  install(TARGETS qdek-probe RUNTIME DESTINATION bin)
elseif(TARGET qdek-probe)
  install(CODE "message(STATUS \"qdek-probe is left out: this build has the simulated world (QDEK_SIM)\")")
endif()

# The install, read-only, started with a fresh home (tests/install).
if(QDEK_TESTS AND TARGET QDekCal AND TARGET tessbus)
  set(QDEK_HOST_FLAGS)
  if(QDEK_SANITIZE)
    set(QDEK_HOST_FLAGS -fsanitize=address,undefined)
  endif()
  add_test(NAME install.ReadOnlyPrefix
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install/read_only_install.sh ${CMAKE_BINARY_DIR} ${CMAKE_C_COMPILER}
                   ${QDEK_HOST_FLAGS})
endif()
