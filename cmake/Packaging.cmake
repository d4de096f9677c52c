# Installing Tulvex (cmake --install build --prefix DIR) and its Debian package (cpack -G DEB,
# or scripts/package). Everything below lands in the standard places under the prefix.
include(GNUInstallDirs)

# The desktop id: launcher, metainfo and icon files are all named after it.
set(TULVEX_APP_ID com.tulvex.Tulvex)
# The date of the release named by the project version (metainfo and package changelog).
set(TULVEX_RELEASE_DATE 2026-12-14)
set(TULVEX_RELEASE_DATE_RFC2822 "Mon, 14 Dec 2026 12:00:00 +0000")

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(SCDOC scdoc REQUIRED)
find_program(GZIP_PROGRAM gzip REQUIRED)

# `cmake --install` and cpack take what scripts/package built, not the whole tree (tests, benchmarks).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(TULVEX_INSTALLED_PROGRAMS tulvex tulvex-wecom-sim tulvex-peer tulvex-webwx-sim)
install(TARGETS ${TULVEX_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# ---------------------------------------------------------------- icon
# The SVG is the one drawing; the hicolor PNGs are rendered from it at build time and
# also compiled into the program, for its windows and its tray icon.
set(TULVEX_ICON_SVG ${CMAKE_SOURCE_DIR}/data/${TULVEX_APP_ID}.svg)
set(TULVEX_ICON_SIZES 16 22 24 32 48 64 128 256)
set(TULVEX_ICON_PNGS)
foreach(size ${TULVEX_ICON_SIZES})
  set(dir ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps)
  set(png ${dir}/${TULVEX_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${TULVEX_ICON_SVG}
    DEPENDS ${TULVEX_ICON_SVG}
    COMMENT "Rendering the ${size}x${size} icon" VERBATIM)
  list(APPEND TULVEX_ICON_PNGS ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${TULVEX_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
qt_add_resources(tulvex_ui tulvex_app_icon PREFIX / BASE ${CMAKE_BINARY_DIR} FILES ${TULVEX_ICON_PNGS})

# ---------------------------------------------------------------- launcher, metainfo, completion
configure_file(data/${TULVEX_APP_ID}.metainfo.xml ${CMAKE_BINARY_DIR}/data/${TULVEX_APP_ID}.metainfo.xml @ONLY)
install(FILES data/${TULVEX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/data/${TULVEX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/tulvex.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tulvex)

# ---------------------------------------------------------------- manual page and package documents
set(TULVEX_MAN_PAGE ${CMAKE_BINARY_DIR}/man/tulvex.1.gz)
add_custom_command(OUTPUT ${TULVEX_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND sh -c "\"$1\" < \"$2\" | \"$3\" -9n > \"$4\"" sh
          ${SCDOC} ${CMAKE_SOURCE_DIR}/docs/tulvex.1.scd ${GZIP_PROGRAM} ${TULVEX_MAN_PAGE}
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/tulvex.1.scd
  COMMENT "Writing the manual page tulvex(1)" VERBATIM)
install(FILES ${TULVEX_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

configure_file(data/changelog.in ${CMAKE_BINARY_DIR}/data/changelog @ONLY)
set(TULVEX_CHANGELOG ${CMAKE_BINARY_DIR}/data/changelog.gz)
add_custom_command(OUTPUT ${TULVEX_CHANGELOG}
  COMMAND sh -c "\"$1\" -9n < \"$2\" > \"$3\"" sh ${GZIP_PROGRAM} ${CMAKE_BINARY_DIR}/data/changelog ${TULVEX_CHANGELOG}
  DEPENDS ${CMAKE_BINARY_DIR}/data/changelog VERBATIM)
install(FILES ${TULVEX_CHANGELOG} data/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tulvex)

# Everything that is installed, built: the target scripts/package builds before packing.
add_custom_target(tulvex_install_files ALL DEPENDS ${TULVEX_MAN_PAGE} ${TULVEX_CHANGELOG} ${TULVEX_ICON_PNGS})
add_custom_target(tulvex_installed)
add_dependencies(tulvex_installed tulvex_install_files ${TULVEX_INSTALLED_PROGRAMS})

# ---------------------------------------------------------------- Debian package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tulvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tulvex)
set(CPACK_PACKAGE_CONTACT "Tulvex maintainers <maintainers@tulvex.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bulk message sender for WeCom and web chat")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tulvex is a desktop program for a company's operators to send prepared
messages in bulk: to staff and customers over the WeCom server interface,
and to the contacts of a personal account over a web-chat session. It keeps
message schemes, personalises them from spreadsheets, has a local address
book and send history, and is the client of the company's own server.
.
The package also holds the local stand-ins tulvex-wecom-sim,
tulvex-webwx-sim and tulvex-peer for trying sends on one machine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.tulvex.com/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded as plugins or read as data, so not found by shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
