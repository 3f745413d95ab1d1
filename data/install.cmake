# What `cmake --install` puts on a Linux system, as a desktop application is installed there:
# the executable, its desktop entry and AppStream metainfo named after the identifier, and the
# bundle's icons in the hicolor theme at their sizes. DESTDIR and --prefix are honoured.
include(GNUInstallDirs)

set(VARNOTH_APP_ID "com.Varnoth.desktop")

install(TARGETS varnoth RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry names the installed executable, so it is written at install time, when
# the prefix given to `cmake --install` is known: straight to its destination (nothing in the
# build tree, which an install as root would leave root-owned), and listed in the install
# manifest as file(INSTALL) lists what it copies.
set(entry_in ${CMAKE_CURRENT_LIST_DIR}/${VARNOTH_APP_ID}.desktop.in)
install(CODE "
  set(VARNOTH_INSTALLED_EXE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/varnoth\")
  set(entry \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${VARNOTH_APP_ID}.desktop\")
  file(READ \"${entry_in}\" entry_text)
  string(CONFIGURE \"\${entry_text}\" entry_text @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${entry}\")
  file(WRITE \"\$ENV{DESTDIR}\${entry}\" \"\${entry_text}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry}\")
")

# AppStream takes component ids in lower case; its launchable names the desktop entry.
set(VARNOTH_COMPONENT_ID "com.varnoth.desktop")
configure_file(${CMAKE_CURRENT_LIST_DIR}/${VARNOTH_COMPONENT_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/data/${VARNOTH_COMPONENT_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/data/${VARNOTH_COMPONENT_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

foreach(icon IN ITEMS "32x32:32x32" "128x128:128x128" "128x128@2x:128x128@2")
  string(REPLACE ":" ";" parts "${icon}")
  list(GET parts 0 file)
  list(GET parts 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${VARNOTH_APP_ID}.png)
endforeach()

# The install manifest lists paths without DESTDIR; the DESTDIR of the last install is kept
# beside it, so that scripts/uninstall.sh removes what that install wrote (after a staged
# install, the staged files, never the real prefix's).
install(CODE "file(WRITE \"${CMAKE_BINARY_DIR}/install_destdir.txt\" \"\$ENV{DESTDIR}\")")
