find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(LIBB2 REQUIRED IMPORTED_TARGET libb2)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)

# The framework's own header and library (Debian: libbiometric-dev, libbiometric0).
pkg_check_modules(BIOMETRIC REQUIRED IMPORTED_TARGET libbiometric)
pkg_check_modules(FPRINT REQUIRED IMPORTED_TARGET libfprint-2)
add_library(tv_biometric INTERFACE)
target_link_libraries(tv_biometric INTERFACE PkgConfig::BIOMETRIC PkgConfig::FPRINT PkgConfig::GLIB PkgConfig::LIBUSB)
add_library(tv::biometric ALIAS tv_biometric)

# blst: built by scripts/setup.sh outside the source tree.
set(BLST_ROOT "/opt/tovendral-deps/blst" CACHE PATH "Where scripts/setup.sh installed blst")
find_path(BLST_INCLUDE_DIR blst.h HINTS ${BLST_ROOT}/include REQUIRED NO_DEFAULT_PATH)
find_library(BLST_LIBRARY NAMES libblst.a HINTS ${BLST_ROOT}/lib REQUIRED NO_DEFAULT_PATH)
add_library(tv::blst STATIC IMPORTED)
set_target_properties(tv::blst PROPERTIES IMPORTED_LOCATION ${BLST_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${BLST_INCLUDE_DIR})

if(TV_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
  find_package(benchmark QUIET)
endif()
