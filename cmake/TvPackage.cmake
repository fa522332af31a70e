# Installation the way the framework's own driver packages do it: the driver under the
# framework's driver folder, the key file's folder (0700) without any key material, and the
# documented default configuration in the package's data folder. The driver rewrites its
# configuration at its fixed path (TV_CONFIG_FILE), so the package does not ship that file:
# its postinst copies the default there when none is there, an upgrade keeps the file, a
# purge removes it. A plain `cmake --install` does the same copy (component "config").
# The Debian package (cpack -G DEB, scripts/package.sh) carries the "driver" component,
# depends on the framework's packages and registers the driver with biometric-config-tool
# in its postinst (at the first installation, and whenever it is not registered: an upgrade
# keeps the administrator's Enable state and keys) and unregisters it in its prerm. Its
# purge removes what the driver wrote under its fixed paths (TvPaths.cmake): the maintainer
# scripts take those paths from the same settings.
set(TV_DRIVER_DIR "/usr/lib/biometric-authentication/drivers" CACHE PATH "Folder of the framework's drivers")
set(TV_DRIVER_NAME "vesgor" CACHE STRING
    "Name the driver is registered under in the framework (the configuration's device_name)")

# The paths the maintainer scripts are configured with, from the fixed paths in scope
# (TvPaths.cmake; a test of the scripts sets other ones in a function of its own).
macro(tv_package_paths)
  cmake_path(SET _tv_config NORMALIZE "${TV_CONFIG_FILE}")
  cmake_path(GET _tv_config PARENT_PATH _tv_config_dir)
  cmake_path(GET _tv_config FILENAME _tv_config_name)
  cmake_path(SET _tv_keys NORMALIZE "${TV_KEY_FILE}")
  cmake_path(GET _tv_keys PARENT_PATH _tv_key_dir)
  cmake_path(GET _tv_key_dir PARENT_PATH _tv_key_parent)
  cmake_path(GET _tv_key_dir FILENAME _tv_key_dir_name)
  cmake_path(GET _tv_config_dir PARENT_PATH _tv_config_parent)
  cmake_path(RELATIVE_PATH _tv_key_dir BASE_DIRECTORY / OUTPUT_VARIABLE _tv_key_dir_rel)
  # Where preinst keeps a configuration that the version before shipped as a conffile
  # until postinst puts it back: beside its folder, which dpkg may remove meanwhile.
  set(_tv_config_kept "${_tv_config_parent}/${_tv_config_name}.dpkg-keep")

  # What the driver writes beside its configuration, for the purge: the host template
  # store, the image dump folders below the dump root (the ones the match-on-host
  # operations name: enroll, enroll/raw, verify, verify/raw, and TMP for a dump without a
  # folder), the finger record store and the 6958 key's frame log. Folders without their
  # trailing '/'.
  foreach(_tv_setting TV_MOH_STORE_DIR TV_DUMP_ROOT_DIR TV_FINGER_STORE_DIR TV_LOVRIX_FRAME_LOG)
    cmake_path(SET _tv_path NORMALIZE "${${_tv_setting}}")
    string(REGEX REPLACE "(.)/+$" "\\1" _tv_path "${_tv_path}")
    if(NOT IS_ABSOLUTE "${_tv_path}")
      message(FATAL_ERROR "${_tv_setting} (${${_tv_setting}}) is not an absolute path: the package's purge could not find it")
    endif()
    set(_tv_path_${_tv_setting} "${_tv_path}")
  endforeach()
  set(_tv_moh_dir "${_tv_path_TV_MOH_STORE_DIR}")
  set(_tv_dump_root "${_tv_path_TV_DUMP_ROOT_DIR}")
  set(_tv_dump_folders "enroll/raw enroll verify/raw verify TMP")
  set(_tv_finger_store "${_tv_path_TV_FINGER_STORE_DIR}")
  set(_tv_frame_log "${_tv_path_TV_LOVRIX_FRAME_LOG}")
endmacro()
tv_package_paths()

set(_tv_driver_file_name "libtovendral_vesgor.so.${PROJECT_VERSION}")
set(TV_INSTALLED_DRIVER "${TV_DRIVER_DIR}/${_tv_driver_file_name}")
set(CPACK_PACKAGE_NAME "biometric-driver-tovendral-vesgor")
set(_tv_share_dir "/usr/share/${CPACK_PACKAGE_NAME}")
set(_tv_doc_dir "/usr/share/doc/${CPACK_PACKAGE_NAME}")
set(_tv_config_default "${_tv_share_dir}/${_tv_config_name}")
# The default configuration: the maker's match-on-chip module (COS type 172) with its
# loader (185), the maker's vendor id, no product filter, no firmware update.
string(REGEX REPLACE "^0[xX]" "" _tv_vid "${TV_USB_VID_MAKER}")
string(TOLOWER "${_tv_vid}" TV_DEFAULT_VID)
set(TV_DEFAULT_DEVICE_NAME "${TV_DRIVER_NAME}")
set(_tv_pkg_out ${CMAKE_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/driver-config.json.in ${_tv_pkg_out}/${_tv_config_name} @ONLY)
file(MAKE_DIRECTORY ${_tv_pkg_out}/keydir/${_tv_key_dir_name})

install(TARGETS tovendral_vesgor LIBRARY DESTINATION ${TV_DRIVER_DIR} NAMELINK_SKIP COMPONENT driver)
install(FILES ${_tv_pkg_out}/${_tv_config_name} DESTINATION ${_tv_share_dir} COMPONENT driver
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(DIRECTORY ${_tv_pkg_out}/keydir/${_tv_key_dir_name} DESTINATION ${_tv_key_parent} COMPONENT driver
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
# The live configuration, as postinst puts it: the default, only where none is there
# (file(INSTALL) adds DESTDIR itself).
install(CODE "
  set(_live \"\$ENV{DESTDIR}${_tv_config}\")
  if(NOT EXISTS \"\${_live}\")
    file(INSTALL \"${_tv_pkg_out}/${_tv_config_name}\" DESTINATION \"${_tv_config_dir}\"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  else()
    message(STATUS \"Kept: \${_live}\")
  endif()" COMPONENT config)

# What Debian asks of every package: its copyright, its changelog (compressed as Debian's
# tools do, so the package is the same from one build to the next) and the overrides of
# the lintian warnings it keeps on purpose, each with its reason.
set(_tv_changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tv_changelog})
file(STRINGS ${_tv_changelog} _tv_changelog_top LIMIT_COUNT 1)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
if(NOT _tv_changelog_top MATCHES "^${CPACK_PACKAGE_NAME} \\(${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog does not begin with version "
                      "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}: ${_tv_changelog_top}")
endif()
file(MAKE_DIRECTORY ${_tv_pkg_out}/doc)
execute_process(COMMAND gzip -9nc ${_tv_changelog} OUTPUT_FILE ${_tv_pkg_out}/doc/changelog.Debian.gz
                RESULT_VARIABLE _tv_gzip)
if(NOT _tv_gzip EQUAL 0)
  message(FATAL_ERROR "gzip of packaging/debian/changelog failed")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides.in ${_tv_pkg_out}/lintian-overrides @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${_tv_pkg_out}/doc/changelog.Debian.gz
        DESTINATION ${_tv_doc_dir} COMPONENT driver PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${_tv_pkg_out}/lintian-overrides DESTINATION /usr/share/lintian/overrides
        RENAME ${CPACK_PACKAGE_NAME} COMPONENT driver PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The package's maintainer scripts.
foreach(script preinst postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in ${_tv_pkg_out}/debian/${script} @ONLY)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tovendral")
set(CPACK_PACKAGE_CONTACT "Tovendral driver maintainers <drivers@tovendral.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tovendral Vesgor fingerprint driver for the biometric-authentication framework")
set(CPACK_PACKAGE_DESCRIPTION "The driver the biometric-authentication service loads for Tovendral\n\
Vesgor fingerprint modules. It opens no device before its key file is in place\n\
(see the README).")
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};driver;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# libbiometric0 comes from the shared-library scan. biometric-utils brings
# biometric-config-tool, with which postinst registers the driver: the service loads no
# driver that is not registered, so the package cannot work without it (the framework's
# own driver packages depend on it too).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "biometric-auth (>= 0.9.71), biometric-utils (>= 0.9.71)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${_tv_pkg_out}/debian/preinst ${_tv_pkg_out}/debian/postinst ${_tv_pkg_out}/debian/prerm
    ${_tv_pkg_out}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
