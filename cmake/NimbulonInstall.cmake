# The installed suite, laid out as the programs expect it:
#
#   <prefix>/lib/nimbulon/        every program and tool with its packaged data
#                                 beside it, as in the build tree (Sentaro's
#                                 "assets", Vistaro's config.ini, Landmarks and
#                                 Database); Sentaro's own folder is where it
#                                 finds Vistaro and Ledaro
#   <prefix>/bin/                 links to the programs and tools
#   <prefix>/share/applications/  the desktop entries of the three programs
#   <prefix>/share/icons/hicolor/ their icons
#   <prefix>/share/nimbulon/      the sample flights of xplane-feed
#
# The prefix is chosen at install time: cmake --install BUILD --prefix DIR.
include(GNUInstallDirs)

set(NIMBULON_INSTALL_PROGRAM_DIR "lib/nimbulon" CACHE STRING
  "Folder of the installed programs and their data, relative to the prefix")

# The installed programs carry no debug information (with it the install is
# some 170 MB): cmake --install strips them unless this is OFF, as if
# --strip were given. This rule runs before those of the folders.
option(NIMBULON_INSTALL_STRIP "cmake --install strips the programs" ON)
install(CODE "
  if(NOT DEFINED CMAKE_INSTALL_DO_STRIP)
    set(CMAKE_INSTALL_DO_STRIP ${NIMBULON_INSTALL_STRIP})
  endif()")

# bin/ holds relative links, so a moved prefix keeps working.
file(RELATIVE_PATH nimbulon_bin_to_programs
  /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${NIMBULON_INSTALL_PROGRAM_DIR})

# Installs a program or tool into the program folder with a link in bin/.
function(nimbulon_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${NIMBULON_INSTALL_PROGRAM_DIR})
  set(name $<TARGET_FILE_NAME:${target}>)
  install(CODE "
    set(bin_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin_dir}\")
    file(REMOVE \"\${bin_dir}/${name}\")
    file(CREATE_LINK \"${nimbulon_bin_to_programs}/${name}\" \"\${bin_dir}/${name}\" SYMBOLIC)
    message(STATUS \"Linking: \${bin_dir}/${name}\")")
endfunction()

# A desktop program: as above, plus its desktop entry (from TEMPLATE, whose
# @NIMBULON_EXEC@ becomes the installed link) and its icon (a square PNG).
function(nimbulon_install_desktop_program target)
  cmake_parse_arguments(ARG "" "NAME;TEMPLATE;ICON;ICON_SIZE" "" ${ARGN})
  nimbulon_install_program(${target})
  install(FILES ${ARG_ICON}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${ARG_ICON_SIZE}x${ARG_ICON_SIZE}/apps
    RENAME ${ARG_NAME}.png)
  install(CODE "
    set(NIMBULON_ENTRY_TEMPLATE \"${ARG_TEMPLATE}\")
    set(NIMBULON_ENTRY_NAME \"${ARG_NAME}\")
    set(NIMBULON_ENTRY_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(NIMBULON_ENTRY_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/nimbulon_desktop_entry.cmake\")")
endfunction()
