// Keys and guards of the installation.
//
// Values the devices expect (the module's public key for the communication key, the
// public key device signatures are checked against, the loader-switch and clear
// guards, the host-store keys) are secrets of the installation, never part of the
// code. They live in one JSON key file (path: build setting TV_KEY_FILE), an object
// whose members are lower-case hex texts:
//
//   { "module_public_key": "<128 hex digits>", "loader_switch_guard": "<8 hex digits>", ... }
//
// The file is read at first use and kept; a missing file is looked for again at the
// next use. A missing or malformed key fails closed: the caller gets an error and
// must not fall back to anything.
//
// The file must be a regular file owned by the process's user (or root) that nobody
// else can write (COSCommon_OthersCanWrite); any other file is refused, as OpenSSH refuses
// such keys. Every refusal is logged with the file's path and the reason.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "COSRet.h"

// Names of the keys the system uses, with their sizes in bytes.
#define COSKEY_MODULE_PUBLIC_KEY "module_public_key"            // 64: SM2 key the modules open 0xB5 with
#define COSKEY_DEVICE_AUTH_PUBLIC_KEY "device_auth_public_key"  // 64: device signatures are checked against it
#define COSKEY_LOADER_SWITCH_GUARD "loader_switch_guard"        // 4: sent with the switch to the loader
#define COSKEY_CLEAR_GUARD "clear_guard"                        // 128: sent with the firmware clear
#define COSKEY_SERIAL_MOH80_CLEAR_GUARD "serial_moh80_clear_guard"  // 128: the serial MOH80 module's own
#define COSKEY_IMAGE_MODULE_PUBLIC_KEY "image_module_public_key"    // 64: genuineness of image-only modules
#define COSKEY_FILE_KEY "file_key"                              // 16: host file cipher key
#define COSKEY_FILE_IV "file_iv"                                // 16: host file cipher IV
#define COSKEY_FILE_DECRYPT_KEY "file_decrypt_key"              // 16: decipher-only host file key
#define COSKEY_FILE_DECRYPT_IV "file_decrypt_iv"                // 16: decipher-only host file IV
#define COSKEY_TEMPLATE_KEY "template_key"                      // 16: host template records
#define COSKEY_TEMPLATE_IV "template_iv"                        // 16: host template records
#define COSKEY_DISK_TRANSPORT_KEY_RORURUDU "disk_transport_key_rorurudu"  // 32: RoruRudu disk blocks
#define COSKEY_DISK_TRANSPORT_KEY_RULV "disk_transport_key_rulv"          // 32: Rulv disk blocks
#define COSKEY_DISK_TRANSPORT_KEY_RULVTV "disk_transport_key_rulvtv"      // 32: fingerprint and tax disk blocks
#define COSKEY_FPDISK_AUTH_KEY_0 "fpdisk_auth_key_0"                // 32: fingerprint disks' host authentication, index 0
#define COSKEY_FPDISK_AUTH_KEY_1 "fpdisk_auth_key_1"                // 32: the same, index 1
#define COSKEY_FPDISK_KQVE_AUTH_KEY_0 "fpdisk_kqve_auth_key_0"      // 32: the KQVE disk's host authentication, index 0
#define COSKEY_FPDISK_KQVE_AUTH_KEY_1 "fpdisk_kqve_auth_key_1"      // 32: the same, index 1
#define COSKEY_FPDISK_MODULE_SWITCH_BLOCK "fpdisk_module_switch_block"  // 128: sent with the disk module's loader switch
#define COSKEY_RORURUDU_AUTH_KEY_0 "rorurudu_auth_key_0"          // 32: RoruRudu disks' host authentication, index 0
#define COSKEY_RORURUDU_AUTH_KEY_1 "rorurudu_auth_key_1"          // 32: the same, index 1
#define COSKEY_RULV_AUTH_BLOCK "rulv_auth_block"                  // 65: what the Rulv disk checks when it opens
#define COSKEY_EWALLET_MAKER_MODULUS "ewallet_maker_modulus"              // 128: RSA modulus the e-wallet keys are signed under

// Copies the key `name` of exactly `length` bytes into `out`.
// "ARGUMENTBAD" for null arguments; "FILE_NOT_FOUND" when the key file is missing or
// unreadable; "PERMISSION_INVALID" when its owner or mode is not trusted;
// "IN_DATA_INVALID" when it is empty or not a JSON object; "KEY_NOT_FOUND" when the
// key is absent, not hex, or not `length` bytes.
COSRet COSCommon_GetKey(const char* name, unsigned char* out, uint64_t length);

// The name of a result of COSCommon_GetKey for a log line ("KEY_NOT_FOUND",
// "PERMISSION_INVALID", ...); every code of the set has its own name here.
const char* COSCommon_GetKeyReturnString(COSRet code);

// Whether someone other than the file's owner may write a file or folder of this mode:
// anyone may (world-writable), or its group may and that group is neither root's
// nor `ownGroup` (the process's own, as a user's private group is).
bool COSCommon_OthersCanWrite(const struct stat& st, gid_t ownGroup);

// Whether a key file of this owner and mode may be trusted by the user `self` of the
// group `ownGroup`: it belongs to `self` (or to root, who can replace anything anyway)
// and nobody else can write it (COSCommon_OthersCanWrite). `reason` says why not.
bool COSCommon_KeyFileTrusted(const struct stat& st, uid_t self, gid_t ownGroup, std::string& reason);

// Parses the text of a key file (`length` bytes, no terminating zero needed) into
// `keys`, which is emptied first; members that are not hex texts are left out.
// "IN_DATA_INVALID" for an empty text or one that is not a JSON object.
COSRet COSCommon_ParseKeyText(const char* text, size_t length,
                              std::map<std::string, std::vector<unsigned char>>& keys);

// Test seam: read keys from another file (null: back to TV_KEY_FILE); drops what was
// read before. Not reachable from the framework.
void COSCommon_SetKeyFilePath(const char* path);
