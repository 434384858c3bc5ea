# Read by cpack once per generator.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_PACKAGING_INSTALL_PREFIX /opt/varazoz)
else()
    set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()
