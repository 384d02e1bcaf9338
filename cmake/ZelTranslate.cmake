# zel_translate(<out-var> <source>...
#               [DYNAMIC] [KR] [NOCOMPRESS] [NO_SCRIPT_CHECK]
#               [INCLUDE_DIRS <dir>...] [OUTPUT_DIR <dir>])
#
# Adds a build rule that runs zel2c on each C source and sets <out-var> to
# the list of generated files, for add_executable() or target_sources().
#
#   DYNAMIC       -dynamic: ZEL_INCLUDE scripts are sourced when the program
#                 runs, from where zel2c found them, instead of embedded
#   KR            -K+R: pre-standard declarations, scripts as character lists
#   NOCOMPRESS    -nocompress: keep indentation and comment lines of scripts
#   NO_SCRIPT_CHECK  without --check-scripts, which is passed by default: no
#                 warnings about syntax errors in the scripts
#   INCLUDE_DIRS  more directories searched for ZEL_INCLUDE scripts, after the
#                 source's own directory (relative ones are taken from the
#                 current source directory)
#   OUTPUT_DIR    where the generated files go; default
#                 ${CMAKE_CURRENT_BINARY_DIR}/zel2c
#
# A generated file keeps the source's name and its path below the current
# source (or binary) directory.  zel2c runs in the source's directory, so
# ZEL_INCLUDE(name) finds a script next to the source first; its line
# directives point compiler messages at the source.  The source's directory is
# added to the include path of the generated file so that its
# #include "header.h" lines still work; like every source file property this
# holds for targets of the directory that calls zel_translate().
#
# The rule runs again when the source, zel2c, or any script file embedded
# changes (zel2c writes the list of files it read as a depfile).  Under
# Ninja a target's compiles all wait for all of its translations (CMake puts
# every custom command of a target before the target's objects); under
# Makefiles each compile waits only for its own.
#
# The translator is the target Zel::zel2c: imported by find_package(Zel), or
# the one built in zel2c's own tree.

cmake_policy(PUSH)
cmake_policy(VERSION 3.20...3.25)
# The depfile is read by the build tool as zel2c writes it.  Under Ninja the
# new behaviour of CMP0116 would add a cmake_transform_depfile step to every
# translation, a second process that costs more than zel2c itself; the rule's
# target is named as build.ninja names the output instead, and its
# prerequisites are absolute paths.  Makefile generators read the depfile
# the same either way.
cmake_policy(SET CMP0116 OLD)

function(zel_translate out_var)
  cmake_parse_arguments(PARSE_ARGV 1 ZEL "DYNAMIC;KR;NOCOMPRESS;NO_SCRIPT_CHECK" "OUTPUT_DIR" "INCLUDE_DIRS")
  if(NOT ZEL_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zel_translate: no source files given")
  endif()
  if(NOT TARGET Zel::zel2c)
    message(FATAL_ERROR "zel_translate: there is no target Zel::zel2c; call find_package(Zel) first")
  endif()
  if(NOT ZEL_OUTPUT_DIR)
    set(ZEL_OUTPUT_DIR "${CMAKE_CURRENT_BINARY_DIR}/zel2c")
  endif()
  get_filename_component(ZEL_OUTPUT_DIR "${ZEL_OUTPUT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")

  set(flags)
  if(ZEL_DYNAMIC)
    list(APPEND flags -dynamic)
  endif()
  if(ZEL_KR)
    list(APPEND flags -K+R)
  endif()
  if(ZEL_NOCOMPRESS)
    list(APPEND flags -nocompress)
  endif()
  if(NOT ZEL_NO_SCRIPT_CHECK)
    list(APPEND flags --check-scripts)
  endif()
  foreach(dir IN LISTS ZEL_INCLUDE_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND flags "-I${dir}")
  endforeach()

  set(outputs)
  foreach(source IN LISTS ZEL_UNPARSED_ARGUMENTS)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(name "${source}" NAME)
    get_filename_component(source_dir "${source}" DIRECTORY)
    # The binary directory first: it may lie inside the source directory.
    set(relative "${name}")
    foreach(base IN ITEMS "${CMAKE_CURRENT_BINARY_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
      file(RELATIVE_PATH candidate "${base}" "${source}")
      if(NOT candidate MATCHES "^\\.\\./" AND NOT IS_ABSOLUTE "${candidate}")
        set(relative "${candidate}")
        break()
      endif()
    endforeach()
    set(output "${ZEL_OUTPUT_DIR}/${relative}")
    get_filename_component(output_dir "${output}" DIRECTORY)
    file(MAKE_DIRECTORY "${output_dir}")
    file(RELATIVE_PATH output_shown "${CMAKE_BINARY_DIR}" "${output}")
    # Ninja names a file below the top binary directory by its relative path.
    set(target "${output}")
    if(NOT output_shown MATCHES "^\\.\\./" AND NOT IS_ABSOLUTE "${output_shown}")
      set(target "${output_shown}")
    endif()

    # Makefile generators print a comment by a process of their own, which
    # costs more than the translation: there the build shows none.
    set(comment "Translating ${relative} to ${output_shown}")
    if(CMAKE_GENERATOR MATCHES "Makefiles")
      set(comment "")
    endif()

    # zel2c puts the output and the depfile in place only when the
    # translation succeeded: a failed run leaves nothing that looks up to date.
    add_custom_command(
      OUTPUT "${output}"
      COMMAND Zel::zel2c ${flags} "--output=${output}" "--depfile=${output}.d"
              "--deptarget=${target}" -- "${source}"
      MAIN_DEPENDENCY "${source}"
      DEPENDS Zel::zel2c
      DEPFILE "${output}.d"
      WORKING_DIRECTORY "${source_dir}"
      COMMENT "${comment}"
      VERBATIM)
    set_property(SOURCE "${output}" APPEND PROPERTY INCLUDE_DIRECTORIES "${source_dir}")
    list(APPEND outputs "${output}")
  endforeach()
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()

cmake_policy(POP)
