# Tcl and Tk as the imported targets Zel::tcl and Zel::tk, from what FindTCL
# found on this machine.  The runtime's targets link these names, so that an
# installed package finds Tcl and Tk again where its user's machine keeps
# them instead of where the machine that built it did.
#
# ZEL_IMPORT_SCOPE: empty, or GLOBAL for the build tree's own subdirectories.
if(TCL_LIBRARY AND TCL_INCLUDE_PATH AND NOT TARGET Zel::tcl)
  add_library(Zel::tcl INTERFACE IMPORTED ${ZEL_IMPORT_SCOPE})
  set_target_properties(Zel::tcl PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${TCL_INCLUDE_PATH}"
    INTERFACE_LINK_LIBRARIES "${TCL_LIBRARY}")
endif()
if(TARGET Zel::tcl AND TK_LIBRARY AND TK_INCLUDE_PATH AND NOT TARGET Zel::tk)
  add_library(Zel::tk INTERFACE IMPORTED ${ZEL_IMPORT_SCOPE})
  set_target_properties(Zel::tk PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${TK_INCLUDE_PATH}"
    INTERFACE_LINK_LIBRARIES "${TK_LIBRARY};Zel::tcl")
endif()
