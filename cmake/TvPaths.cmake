# Fixed paths of the installed driver. A packager may change them; tests never do:
# unit tests hand other paths to the classes directly, and end-to-end runs mount
# temporary folders over these inside a private mount namespace.
# The configuration file's path is the framework's own text, doubled slash and all; it
# names the same file as ".../vesgor/com.tovendral.vesgor.json", the form the package
# and README use (TvPackage.cmake normalises it).
set(TV_CONFIG_FILE "/usr/lib/biometric-authentication/drivers/vesgor//com.tovendral.vesgor.json"
    CACHE STRING "Driver configuration file")
set(TV_BIOS_INFO_FILE "/proc/bios_info" CACHE STRING "BIOS user table")
set(TV_PASSWD_FILE "/etc/passwd" CACHE STRING "Account list")
set(TV_KEY_FILE "/etc/tovendral/vesgor/keys.json" CACHE STRING "Key file: public keys and guards")
set(TV_MOH_STORE_DIR "/etc/tvfingers/com.tovendral.vesgor/" CACHE STRING "Host template store")
set(TV_DUMP_ROOT_DIR "/etc/tvbiometric/" CACHE STRING "Image dump root")
set(TV_FINGER_STORE_DIR "/etc/tovendral/vesgor/storage/" CACHE STRING "Finger record store root")
set(TV_LOVRIX_FRAME_LOG "/var/log/tovendral/vesgor/apdu.log" CACHE STRING
    "Frame log of the 6958 key (written only while the recorder is switched on)")

configure_file(${CMAKE_CURRENT_LIST_DIR}/tv_paths.h.in ${CMAKE_BINARY_DIR}/generated/tv_paths.h @ONLY)
