# How Tramella installs, and its two Debian packages (scripts/package.sh):
#   tramella         component client: the chat client, its shared data
#                    (client/CMakeLists.txt), desktop entry, icons, manual page
#   tramella-server  component server: the server, its desktop entry, icons,
#                    manual page, systemd service and configuration file
# Both programs go in under lowercase names; the names they are built with,
# Tramella and Server, stay as links to them.

set(packaging_source ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_build ${PROJECT_BINARY_DIR}/packaging)
set(tramella_docdir ${CMAKE_INSTALL_DATADIR}/doc)
set(tramella_icon_sizes 16 22 24 32 48 64 128 256)

# The installed executables carry no library search path: every library
# they link lies in the system's own folders.
set_target_properties(Tramella Server PROPERTIES INSTALL_RPATH "")
target_link_options(Tramella PRIVATE LINKER:-z,relro,-z,now)
target_link_options(Server PRIVATE LINKER:-z,relro,-z,now)

# Files made from the sources under packaging/: manual pages and changelog
# compressed as Debian wants them, PNG icons rendered from the SVG ones.
set(packaging_outputs)
function(tramella_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  set(packaging_outputs ${packaging_outputs} ${output} PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${packaging_build}/man ${packaging_build}/icons)
tramella_gzip(${packaging_source}/man/tramella.1 ${packaging_build}/man/tramella.1.gz)
tramella_gzip(${packaging_source}/man/tramella-server.8 ${packaging_build}/man/tramella-server.8.gz)
tramella_gzip(${packaging_source}/changelog ${packaging_build}/changelog.gz)

find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  foreach(icon IN ITEMS tramella tramella-server)
    foreach(size IN LISTS tramella_icon_sizes)
      set(png ${packaging_build}/icons/${size}x${size}/${icon}.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_build}/icons/${size}x${size}
        COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${packaging_source}/icons/${icon}.svg
        DEPENDS ${packaging_source}/icons/${icon}.svg VERBATIM)
      list(APPEND packaging_outputs ${png})
    endforeach()
  endforeach()
else()
  message(STATUS "rsvg-convert not found (Debian package librsvg2-bin): only the scalable icons are installed")
endif()
add_custom_target(tramella_packaging_files ALL DEPENDS ${packaging_outputs})

# Per program: the executable under its lowercase name and the built name as
# a link, its manual page (with one for the link), desktop entry and icons.
function(tramella_install_program target name section component)
  set(bindir "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
  install(CODE "
    file(RENAME \"${bindir}/${target}\" \"${bindir}/${name}\")
    file(CREATE_LINK ${name} \"${bindir}/${target}\" SYMBOLIC)"
    COMPONENT ${component})

  set(mandir ${packaging_build}/man)
  file(CREATE_LINK ${name}.${section}.gz ${mandir}/${target}.${section}.gz SYMBOLIC)
  install(FILES ${mandir}/${name}.${section}.gz ${mandir}/${target}.${section}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})

  install(FILES ${packaging_source}/${name}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ${component})
  set(icondir ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${packaging_source}/icons/${name}.svg DESTINATION ${icondir}/scalable/apps COMPONENT ${component})
  if(RSVG_CONVERT)
    foreach(size IN LISTS tramella_icon_sizes)
      install(FILES ${packaging_build}/icons/${size}x${size}/${name}.png
        DESTINATION ${icondir}/${size}x${size}/apps COMPONENT ${component})
    endforeach()
  endif()
endfunction()

# Per package: its copyright and changelog.
function(tramella_install_package_docs package component)
  install(FILES ${packaging_source}/copyright ${packaging_build}/changelog.gz
    DESTINATION ${tramella_docdir}/${package} COMPONENT ${component})
endfunction()

tramella_install_program(Tramella tramella 1 client)
tramella_install_package_docs(tramella client)

tramella_install_program(Server tramella-server 8 server)
tramella_install_package_docs(tramella-server server)
install(FILES ${packaging_source}/tramella-server.service
  DESTINATION lib/systemd/system COMPONENT server)
install(FILES ${packaging_source}/server.conf
  DESTINATION /etc/tramella COMPONENT server)

# The packages: `cpack -G DEB` from the build folder, one package per component.
# Installing builds only what it installs, not the whole tree with its tests:
# scripts/package.sh builds the programs and the packaging files first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tramella)
set(CPACK_PACKAGE_VENDOR "Tramella developers")
set(CPACK_PACKAGE_CONTACT "Tramella developers <tramella@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE tramella)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# Qt loads these plugins at run time, where dpkg-shlibdeps cannot see them:
# the X11 and Wayland platforms, the SQLite driver of the client's history and
# the OpenSSL TLS backend (in libqt6network6, which shlibdeps already finds).
# Qt Multimedia's backends for the alert sound are in libqt6multimedia6 itself.
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME tramella)
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite")
# Descriptions: the summary, then the lines of the long text (CPack indents them).
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "chat for the local network (client)
Tramella is a chat system for a local network with an Italian user
interface. This is its client: public chat through a Tramella server,
private messages, direct private chats and file transfers between users,
emoticons, a library of text pictures and proverbs, a searchable history.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tramella-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "qt6-qpa-plugins, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_SERVER_DESCRIPTION "chat for the local network (server)
Tramella is a chat system for a local network with an Italian user
interface. This is its message server, with an operator window or
without one as a systemd service (tramella-server.service), configured
in /etc/tramella/server.conf: address rules, connection limits, TLS.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${packaging_source}/server/conffiles
  ${packaging_source}/server/postinst ${packaging_source}/server/prerm ${packaging_source}/server/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
