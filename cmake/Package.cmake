# The install layout and the Debian package (CPack), built by scripts/package.sh:
#   /usr/bin/torvela, torvela-cli, torvela-standin
#   /usr/share/torvela/images/            the program's images (found as ../share/torvela from the program)
#   /usr/share/applications/torvela.desktop, /usr/share/icons/hicolor/<n>x<n>/apps/torvela.png
#   /usr/share/man/man1/torvela-cli.1.gz, /usr/share/doc/torvela/{copyright,changelog.gz}
include(GNUInstallDirs)

set(TORVELA_PACKAGE_FILES ${PROJECT_SOURCE_DIR}/resources/package)
set(TORVELA_PACKAGE_BUILD ${PROJECT_BINARY_DIR}/package-files)

# The package is made from what was built; installing never starts a build of its own (a test
# makes the package while other tests run).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS torvela-cli torvela-standin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET torvela)
    install(TARGETS torvela RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    file(GLOB TORVELA_SHIPPED_IMAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/images/*.png
                                                       ${PROJECT_SOURCE_DIR}/resources/images/*.ico)
    install(FILES ${TORVELA_SHIPPED_IMAGES} DESTINATION ${CMAKE_INSTALL_DATADIR}/torvela/images)
    install(FILES ${TORVELA_PACKAGE_FILES}/torvela.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
            FILES_MATCHING PATTERN "torvela.png")
endif()

# The man page and the changelog carry the project's version; Debian wants them compressed
# (-n: no name or time stamp inside, so the same input gives the same bytes).
configure_file(${TORVELA_PACKAGE_FILES}/torvela-cli.1.in ${TORVELA_PACKAGE_BUILD}/torvela-cli.1 @ONLY)
configure_file(${TORVELA_PACKAGE_FILES}/changelog.in ${TORVELA_PACKAGE_BUILD}/changelog @ONLY)
set(TORVELA_COMPRESSED)
foreach(name torvela-cli.1 changelog)
    add_custom_command(OUTPUT ${TORVELA_PACKAGE_BUILD}/${name}.gz
        COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${TORVELA_PACKAGE_BUILD}/${name}
                ${TORVELA_PACKAGE_BUILD}/${name}.gz
        DEPENDS ${TORVELA_PACKAGE_BUILD}/${name}
        VERBATIM)
    list(APPEND TORVELA_COMPRESSED ${TORVELA_PACKAGE_BUILD}/${name}.gz)
endforeach()
add_custom_target(torvela-package-files ALL DEPENDS ${TORVELA_COMPRESSED})
install(FILES ${TORVELA_PACKAGE_BUILD}/torvela-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TORVELA_PACKAGE_FILES}/copyright ${TORVELA_PACKAGE_BUILD}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/torvela)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvela)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Torvela")
set(CPACK_PACKAGE_CONTACT "Equipo de Torvela <soporte@torvela.test>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # torvela_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries come from the binaries (dpkg-shlibdeps); the browser is driven, not linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "chromium, chromium-driver")
# The first line is the synopsis; CPack indents the others.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "publicación inmobiliaria en Marketplace para redes de agencias
Torvela descarga los inventarios de las redes de agencias, permite filtrarlos,
publica los inmuebles en Marketplace a través de Chromium y lleva el registro
de cada publicación en una base de datos local.
.
Incluye el programa de escritorio (torvela), su compañero de línea de órdenes
(torvela-cli) y un servicio de prueba local para capacitación y demostración
(torvela-standin demo).")
include(CPack)
