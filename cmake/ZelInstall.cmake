# What `cmake --install` puts in place: zel2c, the runtime libraries and
# zel.h, the CMake package Zel, pkg-config files and the manual page.
include(CMakePackageConfigHelpers)

set(ZEL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Zel" CACHE STRING
    "Where the CMake package Zel is installed, relative to the prefix")

install(TARGETS zel2c EXPORT ZelTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(zel_runtime_targets)
foreach(target zel zel_static zel_tcl zel_tcl_static)
  if(TARGET ${target})
    list(APPEND zel_runtime_targets ${target})
  endif()
endforeach()
set(ZEL_PACKAGE_HAS_RUNTIME OFF)
if(zel_runtime_targets)
  set(ZEL_PACKAGE_HAS_RUNTIME ON)
  install(TARGETS ${zel_runtime_targets} EXPORT ZelTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/runtime/zel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

install(EXPORT ZelTargets NAMESPACE Zel:: FILE ZelTargets.cmake
        DESTINATION ${ZEL_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ZelConfig.cmake
                              INSTALL_DESTINATION ${ZEL_INSTALL_CMAKEDIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
# Before 1.0 every minor release may break what the one before offered.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(compatibility SameMinorVersion)
else()
  set(compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZelConfigVersion.cmake
                                 COMPATIBILITY ${compatibility})
install(FILES ${PROJECT_BINARY_DIR}/ZelConfig.cmake ${PROJECT_BINARY_DIR}/ZelConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/ZelTranslate.cmake ${CMAKE_CURRENT_LIST_DIR}/ZelTclTk.cmake
        DESTINATION ${ZEL_INSTALL_CMAKEDIR})

# pkg-config files that find their prefix from where they lie, so that
# `cmake --install --prefix` anywhere gives working files.
function(zel_install_pc_file name description requires)
  set(pcdir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  if(IS_ABSOLUTE "${pcdir}")
    set(ZEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH up "/zel-prefix/${pcdir}" "/zel-prefix")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(ZEL_PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  foreach(kind BINDIR LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
      set(ZEL_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
      set(ZEL_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
  endforeach()
  set(ZEL_PC_NAME ${name})
  set(ZEL_PC_DESCRIPTION "${description}")
  set(ZEL_PC_REQUIRES "${requires}")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zel.pc.in ${PROJECT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${name}.pc DESTINATION ${pcdir})
endfunction()
if(TARGET zel)
  zel_install_pc_file(zel "Runtime for C programs with inline Tcl/Tk, translated by zel2c"
                      "tk8.6 tcl8.6")
endif()
if(TARGET zel_tcl)
  zel_install_pc_file(zel_tcl "Runtime for C programs with inline Tcl, translated by zel2c"
                      "tcl8.6")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/doc/zel2c.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
