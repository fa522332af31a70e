# Installation the way the framework's own driver packages do it: the driver under the
# framework's driver folder, its configuration at its fixed path (TV_CONFIG_FILE) with a
# documented default, and the key file's folder (0700) without any key material. The
# Debian package (cpack -G DEB, scripts/package.sh) carries the same files, depends on
# the framework's packages, registers the driver with biometric-config-tool in its
# postinst and unregisters it in its prerm; the configuration is a conffile.
set(TV_DRIVER_DIR "/usr/lib/biometric-authentication/drivers" CACHE PATH "Folder of the framework's drivers")
set(TV_DRIVER_NAME "vesgor" CACHE STRING
    "Name the driver is registered under in the framework (the configuration's device_name)")

cmake_path(SET _tv_config NORMALIZE "${TV_CONFIG_FILE}")
cmake_path(GET _tv_config PARENT_PATH _tv_config_dir)
cmake_path(GET _tv_config FILENAME _tv_config_name)
cmake_path(SET _tv_keys NORMALIZE "${TV_KEY_FILE}")
cmake_path(GET _tv_keys PARENT_PATH _tv_key_dir)
cmake_path(GET _tv_key_dir PARENT_PATH _tv_key_parent)
cmake_path(GET _tv_key_dir FILENAME _tv_key_dir_name)
set(_tv_driver_file_name "libtovendral_vesgor.so.${PROJECT_VERSION}")
set(TV_INSTALLED_DRIVER "${TV_DRIVER_DIR}/${_tv_driver_file_name}")

# The default configuration: the maker's match-on-chip module (COS type 172) with its
# loader (185), the maker's vendor id, no product filter, no firmware update.
string(REGEX REPLACE "^0[xX]" "" _tv_vid "${TV_USB_VID_MAKER}")
string(TOLOWER "${_tv_vid}" TV_DEFAULT_VID)
set(TV_DEFAULT_DEVICE_NAME "${TV_DRIVER_NAME}")
set(_tv_pkg_out ${CMAKE_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/driver-config.json.in ${_tv_pkg_out}/${_tv_config_name} @ONLY)
file(MAKE_DIRECTORY ${_tv_pkg_out}/keydir/${_tv_key_dir_name})

install(TARGETS tovendral_vesgor LIBRARY DESTINATION ${TV_DRIVER_DIR} NAMELINK_SKIP COMPONENT driver)
install(FILES ${_tv_pkg_out}/${_tv_config_name} DESTINATION ${_tv_config_dir} COMPONENT driver
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(DIRECTORY ${_tv_pkg_out}/keydir/${_tv_key_dir_name} DESTINATION ${_tv_key_parent} COMPONENT driver
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# The package's maintainer scripts and its list of conffiles.
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in ${_tv_pkg_out}/debian/${script} @ONLY)
endforeach()
file(WRITE ${_tv_pkg_out}/debian/conffiles "${_tv_config}\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "biometric-driver-tovendral-vesgor")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tovendral")
set(CPACK_PACKAGE_CONTACT "Tovendral driver maintainers <drivers@tovendral.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tovendral Vesgor fingerprint driver for the biometric-authentication framework")
set(CPACK_PACKAGE_DESCRIPTION "The driver the biometric-authentication service loads for Tovendral Vesgor \
fingerprint modules. It opens no device before its key file is in place (see the README).")
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};driver;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "biometric-auth (>= 0.9.71), libbiometric0 (>= 0.9.71)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "biometric-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${_tv_pkg_out}/debian/postinst ${_tv_pkg_out}/debian/prerm ${_tv_pkg_out}/debian/postrm
    ${_tv_pkg_out}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
