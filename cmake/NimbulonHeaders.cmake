# Each library shows the libraries that link it only its own headers: they
# are linked, under their usual path ("common/text.h"), into an include
# folder of the library's own in the build tree, which is its only public
# include folder. A header of a library one does not link is then not found,
# so an include across the layers does not compile.
#
#   nimbulon_own_headers(<target> [FOLDERS <dir>...] [HEADERS <file>...]
#                        [EXCLUDE <file>...])
#
# FOLDERS are folders of the source tree (their *.h, not their subfolders),
# HEADERS single files, EXCLUDE files of those folders that another library
# owns; all relative to the top of the source tree.
function(nimbulon_own_headers target)
  cmake_parse_arguments(ARG "" "" "FOLDERS;HEADERS;EXCLUDE" ${ARGN})
  set(include_dir ${CMAKE_BINARY_DIR}/include/${target})
  set(headers "")
  foreach(folder IN LISTS ARG_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
      ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    list(APPEND headers ${found})
  endforeach()
  list(APPEND headers ${ARG_HEADERS})
  if(ARG_EXCLUDE)
    list(REMOVE_ITEM headers ${ARG_EXCLUDE})
  endif()
  list(REMOVE_DUPLICATES headers)
  # Made afresh at every configure, so a header moved or renamed leaves no
  # stale link behind.
  file(REMOVE_RECURSE ${include_dir})
  foreach(header IN LISTS headers)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${target}: no header ${header}")
    endif()
    get_filename_component(dir ${include_dir}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${include_dir}/${header} SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY ${include_dir})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${include_dir})
  else()
    target_include_directories(${target} PUBLIC ${include_dir})
  endif()
endfunction()
