// Host file storage: the base of the host-side stores (templates of the modules that
// match on the host, image dumps) and the file-system helpers both use.
//
// An object holds one directory, resolved once at construction. Everything else is
// static and works on plain paths of at most LOCALSTORAGE_PATH_MAX - 1 characters;
// longer paths are refused with ARGUMENTBAD (BUFFER_TOO_SMALL where a caller's
// buffer and capacity are given).
//
// Files are opened without following a symbolic link at their last component.
// Files are never rewritten in place: `replaceFile` writes a temporary file in the
// same folder (created 0600), syncs it and renames it over the target, so a reader
// sees the old content or the new one, never a mix, and a failed write keeps the old
// file. Folders are created 0700. Nothing here takes a lock: callers sharing a folder
// serialise their writes.
//
// The file cipher is SM4-CBC with PKCS#7 padding, no header, no length, no checksum:
// a file of n plain bytes is 16 * (n / 16 + 1) bytes long. Its key and IV are
// secrets of the installation read from the key file (COSKEY_FILE_KEY,
// COSKEY_FILE_IV); without them every cipher operation fails with KEY_NOT_FOUND
// before any file is touched.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "COSRet.h"

// Size of every path buffer of the stores, terminating zero included.
#define LOCALSTORAGE_PATH_MAX 2048

class LocalStorage {
public:
    // Resolves `dir` with getRealPath. A directory that cannot be resolved (null, too
    // long, unreadable executable link) leaves the store without a directory, and
    // every member operation of the stores then fails instead of writing relative
    // to the current folder.
    explicit LocalStorage(const char* dir);
    virtual ~LocalStorage();

    const std::string& getDirPath() const { return m_dirPath; }

    // `path` when absolute, else the executable's folder followed by `path`.
    // BUFFER_TOO_SMALL when the result and its zero do not fit `capacity`.
    static COSRet getRealPath(const char* path, char* out, uint64_t capacity);
    // The executable's folder with its trailing '/'. UNKOWN when the link
    // "/proc/self/exe" cannot be read; BUFFER_TOO_SMALL when it does not fit.
    static COSRet getAbsolutePath(char* out, uint64_t capacity);

    // Creates every missing folder of `path` (separators '/' and '\\'), mode 0700.
    // Existing folders are fine; FILE_NOT_FOUND when one cannot be made (the folders
    // made so far stay).
    static COSRet mkdirs(const char* path);
    // Removes the folder and every regular file and folder below it. Symbolic links
    // and other entries are never followed nor removed, so their folder stays and
    // the result is UNKOWN. FILE_NOT_FOUND when the folder cannot be opened (also
    // when `path` itself is a symbolic link); "/" is refused.
    static COSRet rmdirs(const char* path);
    // 0 when anything exists under `path` (a dangling link counts), else FILE_NOT_FOUND.
    static COSRet fileExists(const char* path);
    // Removes the file (a link itself, never its target); 0 when nothing is there,
    // UNKOWN when it cannot be removed.
    static COSRet removeFile(const char* path);

    // Whole-file read. Without `buffer` *length receives the size (0); a buffer
    // smaller than the file gives BUFFER_TOO_SMALL with the size in *length.
    // DATA_LEN_ERROR when the file stops short of its size while being read.
    static COSRet readFile(const char* path, unsigned char* buffer, uint64_t* length);
    // Replaces the file with `data` (see replaceFile).
    static COSRet writeFile(const char* path, const unsigned char* data, uint64_t length);
    // Atomic replacement: temporary file beside `path`, write, fsync, rename, then
    // the folder synced. FILE_NOT_FOUND when the temporary file cannot be created,
    // DATA_WRITE_ERROR when writing, syncing or renaming fails; the temporary file
    // is removed on every failure and `path` keeps its previous content.
    static COSRet replaceFile(const char* path, const unsigned char* data, uint64_t length);

    // Stream forms: the whole stream from its start.
    static COSRet readFileData(FILE* stream, unsigned char* buffer, uint64_t* length);
    static COSRet writeFileData(FILE* stream, const unsigned char* data, uint64_t length);
    // Reads and deciphers a whole stream with the file cipher. Without `buffer`
    // *length receives the plain length; a buffer smaller than it gives
    // BUFFER_TOO_SMALL and *length is left as it was.
    static COSRet readEncFile(FILE* stream, unsigned char* buffer, uint64_t* length);
    static COSRet writeEncFile(FILE* stream, const unsigned char* data, uint64_t length);

    // Enciphers `source` into `target` with the file cipher (the two may be the same
    // file: the source is read whole first; the target is replaced atomically).
    // ARGUMENTBAD for a source that cannot be read or is empty and for a target that
    // cannot be created.
    static COSRet encryptFile(const char* source, const char* target);
    // Deciphers `source` into `target` under the decipher-only key pair
    // (COSKEY_FILE_DECRYPT_KEY, COSKEY_FILE_DECRYPT_IV).
    static COSRet decryptFile(const char* source, const char* target);

protected:
    // OK when the store's folder may be used: absent (it is made 0700 on the first
    // write), or a real folder nobody but its owner can write, reached
    // without a symbolic link on the way. PERMISSION_INVALID (logged with the folder
    // and the reason) otherwise, so templates and dumps never land in, nor come
    // from, a planted folder.
    COSRet checkDir() const;

    // The whole regular file at `path`. FILE_NOT_FOUND when it cannot be opened (or
    // is no regular file), DATA_LEN_ERROR when it stops short of its size.
    static COSRet readWhole(const char* path, std::vector<unsigned char>& out);
    // SM4-CBC with padding over `input` under the named key pair of the key file;
    // `output` receives the result. KEY_NOT_FOUND when a key is missing (logged
    // once per process, names only), converted cipher failures otherwise. The key
    // copies are wiped before return.
    static COSRet cipherBuffer(const char* keyName, const char* ivName, const unsigned char* input,
                               uint64_t inputLength, std::vector<unsigned char>& output, bool encipher);

    // Whether a write of this store can succeed, asked before the work that would
    // end in it: the folder is set and can be made (FILE_NOT_FOUND otherwise) and the
    // named key pair is in the key file (KEY_NOT_FOUND otherwise). Logs nothing.
    COSRet checkWritable(const char* keyName, const char* ivName) const;

    std::string m_dirPath;
};

// Overwrites `length` bytes in a way the compiler keeps (image and template copies).
void LocalStorage_Wipe(void* data, uint64_t length);

// Test seam: makes every following replaceFile fail at its rename step (true) or
// behave normally again (false). Not reachable from the framework.
void LocalStorage_SetRenameFault(bool fail);
