# Run at install time (from nimbulon_install_desktop_program): writes one
# desktop entry whose Exec names the program's link under the prefix that
# is being installed to.
set(exec "${CMAKE_INSTALL_PREFIX}/${NIMBULON_ENTRY_BINDIR}/${NIMBULON_ENTRY_NAME}")
# A desktop entry's quoted argument escapes these four with a backslash.
foreach(c "\\" "\"" "`" "$")
  string(REPLACE "${c}" "\\${c}" exec "${exec}")
endforeach()
set(NIMBULON_EXEC "\"${exec}\"")
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${NIMBULON_ENTRY_DATADIR}/applications/${NIMBULON_ENTRY_NAME}.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${NIMBULON_ENTRY_TEMPLATE}" "${entry}" @ONLY)
