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
    # Paths into this source tree mean nothing to an installed copy: keep them
    # for the build tree only (the installed copy gets the include directory).
    get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
    if(dirs)
      set(exported)
      foreach(dir IN LISTS dirs)
        string(FIND "${dir}" "${PROJECT_SOURCE_DIR}/" in_source)
        string(FIND "${dir}" "${PROJECT_BINARY_DIR}/" in_binary)
        if(dir STREQUAL PROJECT_SOURCE_DIR OR in_source EQUAL 0 OR in_binary EQUAL 0)
          set(dir "$<BUILD_INTERFACE:${dir}>")
        endif()
        list(APPEND exported "${dir}")
      endforeach()
      set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${exported}")
    endif()
  endif()
endforeach()
if(zel_runtime_targets)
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
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZelConfig.cmake ${PROJECT_BINARY_DIR}/ZelConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/ZelTranslate.cmake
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
