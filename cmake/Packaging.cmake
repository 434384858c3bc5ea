# Install layout and packages. The same shape on every platform, relative to the install prefix:
#
#   varazoz[.exe]                                   the client
#   data/<asset folder>/assets/logo.png             packaged assets, found from the executable's folder
#   data/<asset folder>/assets/tray_icon.ico
#   data/<asset folder>/assets/bin/<platform>/      the tunnel core's place (NEEDED_FROM_OWNER.md there says
#                                                   what goes in; -DVARAZOZ_CORE_DIR=... bundles it)
#   share/applications/varazoz.desktop              Linux: declares the handler of varazoz: links
#   share/icons/hicolor/512x512/apps/varazoz.png    Linux: the desktop file's icon
#
# The client's own translations are compiled into it; Qt's come with Qt (on Windows, in the install tree).
#
# cpack: VaraZOZ-<version>-Windows.zip on Windows; VaraZOZ-<version>-Linux.tar.gz and a .deb (installed to
# /opt/varazoz, linked into /usr/bin and /usr/share) on Linux.

if(WIN32)
    set(VARAZOZ_CORE_PLATFORM windows)
    set(VARAZOZ_PACKAGE_SYSTEM Windows)
else()
    set(VARAZOZ_CORE_PLATFORM linux)
    set(VARAZOZ_PACKAGE_SYSTEM Linux)
endif()
set(VARAZOZ_CORE_DIR "" CACHE PATH
    "Folder holding the tunnel core to bundle (sing-box.exe and wintun.dll, or sing-box); empty: none")

set(VARAZOZ_ASSETS_DESTINATION "data/${VARAZOZ_ASSET_FOLDER}/assets")

# A client run from the build tree finds its tray icon the way an installed one does.
configure_file(${PROJECT_SOURCE_DIR}/assets/tray_icon.ico
    ${CMAKE_BINARY_DIR}/src/app/${VARAZOZ_ASSETS_DESTINATION}/tray_icon.ico COPYONLY)

install(TARGETS varazoz RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/assets/logo.png ${PROJECT_SOURCE_DIR}/assets/tray_icon.ico
    DESTINATION ${VARAZOZ_ASSETS_DESTINATION})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/NEEDED_FROM_OWNER.md
    DESTINATION ${VARAZOZ_ASSETS_DESTINATION}/bin/${VARAZOZ_CORE_PLATFORM})
if(VARAZOZ_CORE_DIR)
    if(WIN32)
        install(PROGRAMS ${VARAZOZ_CORE_DIR}/sing-box.exe ${VARAZOZ_CORE_DIR}/wintun.dll
            DESTINATION ${VARAZOZ_ASSETS_DESTINATION}/bin/${VARAZOZ_CORE_PLATFORM})
    else()
        install(PROGRAMS ${VARAZOZ_CORE_DIR}/sing-box
            DESTINATION ${VARAZOZ_ASSETS_DESTINATION}/bin/${VARAZOZ_CORE_PLATFORM})
    endif()
endif()

if(UNIX AND NOT APPLE)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/varazoz.desktop DESTINATION share/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/assets/logo.png
        DESTINATION share/icons/hicolor/512x512/apps RENAME varazoz.png)
endif()

# Windows: the part of Qt the client loads (packaging/windows/qt-bundle.txt) is added beside the executable
# by tools/windows/build.sh, which also makes the installer (packaging/windows/installer.nsi).

set(CPACK_PACKAGE_NAME VaraZOZ)
set(CPACK_PACKAGE_VENDOR VaraZOZ)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VaraZOZ VPN client")
set(CPACK_PACKAGE_FILE_NAME "VaraZOZ-${PROJECT_VERSION}-${VARAZOZ_PACKAGE_SYSTEM}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY VaraZOZ)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR TGZ DEB)
    set(CPACK_DEBIAN_PACKAGE_NAME varazoz)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION net)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VaraZOZ")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # QML modules are loaded at run time, so the library scan does not see them.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qml6-module-qtqml, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, \
qml6-module-qtquick-window, qml6-module-qtquick-templates, qml6-module-qtqml-workerscript, \
qml6-module-qtquick-dialogs, qml6-module-qtquick-shapes, qml6-module-qt5compat-graphicaleffects")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, qt6-translations-l10n, fonts-noto-cjk, \
fonts-noto-color-emoji")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
        ${PROJECT_SOURCE_DIR}/packaging/deb/postinst ${PROJECT_SOURCE_DIR}/packaging/deb/prerm)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
# Per generator: the .deb installs under /opt/varazoz, the archives hold the layout as it is.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_options.cmake)
include(CPack)
