// File helpers and the file cipher of the host stores.
#include <cstring>

#include "CommLog.h"
#include "StoreFixture.h"

using namespace storetest;

namespace {

// Exercises the LocalStorage file helpers against a real file system: resolving paths, making and
// removing folder trees, reading and replacing files, and SM4 enciphering of files and streams.
// Named files live below the fixture's `root`, and the keys come from the key file the fixture
// writes there. What reached disk is mostly checked with the fixture's own readBytes, mode, exists
// and sm4, so that LocalStorage does not vouch for itself. The rename fault, the log sink and the
// key file path are process-wide state: a test that changes one must restore it or rely on
// TearDown to do so.
std::string executableFolder() {
    char link[4096] = {0};
    // readlink adds no terminator; the zeroed buffer and the byte held back from the size keep
    // `link` a proper string.
    EXPECT_GT(readlink("/proc/self/exe", link, sizeof(link) - 1), 0);
    std::string path(link);
    // The last slash stays on, so a relative path can be appended directly: "/opt/t/run" gives
    // "/opt/t/".
    return path.substr(0, path.rfind('/') + 1);
}

class LocalStorageTest : public StoreFixture {};

TEST_F(LocalStorageTest, PathsResolveAgainstTheExecutableFolder) {
    const std::string exe = executableFolder();
    char out[LOCALSTORAGE_PATH_MAX];
    ASSERT_EQ(COSRET_OK, LocalStorage::getAbsolutePath(out, sizeof(out)));
    EXPECT_EQ(exe, out);

    // Capacity counts the terminator. "/abc" needs 5 bytes, so 4 is refused; "data/" adds 5
    // characters to the executable folder, so exe.size() + 6 is the smallest capacity that fits.
    const struct {
        const char* path;
        uint64_t capacity;
        COSRet expected;
        std::string result;
    } rows[] = {
        {"/etc/tvfingers/x/", sizeof(out), COSRET_OK, "/etc/tvfingers/x/"},
        {"data/", sizeof(out), COSRET_OK, exe + "data/"},
        {"/abc", 5, COSRET_OK, "/abc"},
        {"/abc", 4, COSRET_BUFFER_TOO_SMALL, ""},
        {"data/", exe.size() + 6, COSRET_OK, exe + "data/"},
        {"data/", exe.size() + 5, COSRET_BUFFER_TOO_SMALL, ""},
    };
    for (const auto& row : rows) {
        // Without this, a refused row would be compared with the path the row before it left in
        // the buffer.
        std::memset(out, 0, sizeof(out));
        EXPECT_EQ(row.expected, LocalStorage::getRealPath(row.path, out, row.capacity)) << row.path;
        // A refused relative path must not leave the bare executable folder behind.
        EXPECT_EQ(row.result, out) << row.path;
    }
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::getRealPath(nullptr, out, sizeof(out)));
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::getAbsolutePath(nullptr, 10));
}

// A folder that cannot be resolved shows up as an empty getDirPath(), since a constructor has no
// result code to return.
TEST_F(LocalStorageTest, StoreWithoutResolvableFolderHasNone) {
    EXPECT_EQ(executableFolder() + "data/", LocalStorage("data/").getDirPath());
    EXPECT_EQ(root, LocalStorage(root.c_str()).getDirPath());
    EXPECT_EQ("", LocalStorage(nullptr).getDirPath());
    std::string tooLong = "/" + std::string(LOCALSTORAGE_PATH_MAX, 'a') + "/";
    EXPECT_EQ("", LocalStorage(tooLong.c_str()).getDirPath());
    // At LOCALSTORAGE_PATH_MAX - 2 characters the name is within the limit by itself; the
    // executable folder put in front of it takes it over. This covers the length check on the
    // joined path, where the case above covers an absolute one.
    std::string relativeTooLong(LOCALSTORAGE_PATH_MAX - 2, 'b');
    EXPECT_EQ("", LocalStorage(relativeTooLong.c_str()).getDirPath());
}

TEST_F(LocalStorageTest, MkdirsCreatesPrivateFoldersAlongThePath) {
    // One path without and one with a closing slash: the last component must be created in both
    // forms.
    for (const char* tail : {"a/b/c", "d/e/f/"}) {
        std::string path = root + tail;
        ASSERT_EQ(COSRET_OK, LocalStorage::mkdirs(path.c_str())) << tail;
        // Takes the first character of the tail, "a" or "d", which is the outermost folder
        // created. Checking it as well as the five-character full path ("a/b/c", "d/e/f") shows
        // that parents get the private mode too, not just the last folder.
        std::string first = root + std::string(tail, 1);
        EXPECT_EQ(0700u, mode(first)) << first;
        EXPECT_EQ(0700u, mode(root + std::string(tail, 5))) << tail;
        EXPECT_EQ(COSRET_OK, LocalStorage::mkdirs(path.c_str())) << "an existing tree is fine";
    }
    EXPECT_EQ(COSRET_OK, LocalStorage::mkdirs(""));
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::mkdirs(nullptr));

    writeBytes(root + "plain", {1});
    EXPECT_EQ(COSRET_FILE_NOT_FOUND, LocalStorage::mkdirs((root + "plain/sub/").c_str())) << "a file in the way";
    std::string tooLong = root + std::string(LOCALSTORAGE_PATH_MAX, 'x');
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::mkdirs(tooLong.c_str()));
    EXPECT_FALSE(exists(root + "xxxxxxxx")) << "nothing made of a refused path";
}

// Covers a plain tree first, then links inside the tree, then a link as the named folder itself.
// The file `keep` outside the tree is the witness: if removal went through a link, it would be
// gone.
TEST_F(LocalStorageTest, RmdirsRemovesTheTreeButNeverFollowsLinks) {
    const std::string tree = root + "tree/";
    ASSERT_EQ(COSRET_OK, LocalStorage::mkdirs((tree + "sub").c_str()));
    writeBytes(tree + "one", {1});
    writeBytes(tree + "sub/two", {2});
    EXPECT_EQ(COSRET_OK, LocalStorage::rmdirs(tree.c_str()));
    EXPECT_FALSE(exists(root + "tree"));
    // A folder that is already gone is reported, unlike removeFile, which accepts a missing file.
    EXPECT_EQ(COSRET_FILE_NOT_FOUND, LocalStorage::rmdirs(tree.c_str()));

    // Something outside the tree that links point at.
    const std::string outside = root + "outside/";
    ASSERT_EQ(COSRET_OK, LocalStorage::mkdirs(outside.c_str()));
    writeBytes(outside + "keep", {7});
    ASSERT_EQ(COSRET_OK, LocalStorage::mkdirs((tree + "sub").c_str()));
    writeBytes(tree + "sub/gone", {3});
    ASSERT_EQ(0, symlink(outside.c_str(), (tree + "sub/dirlink").c_str()));
    ASSERT_EQ(0, symlink((outside + "keep").c_str(), (tree + "filelink").c_str()));
    // The links are left in place, so `sub` and `tree` stay non-empty and cannot be removed. The
    // ordinary file `sub/gone` is still deleted, so a failed call can leave a partly emptied tree.
    EXPECT_EQ(COSRET_UNKOWN, LocalStorage::rmdirs(tree.c_str())) << "links stay, so the folder cannot go";
    EXPECT_TRUE(exists(outside + "keep"));
    EXPECT_TRUE(exists(tree + "filelink"));
    EXPECT_TRUE(exists(tree + "sub/dirlink"));
    EXPECT_FALSE(exists(tree + "sub/gone"));

    // The folder named is itself a link: nothing behind it is touched.
    ASSERT_EQ(0, symlink(outside.c_str(), (root + "alias").c_str()));
    // The closing slash matters here: the system resolves a link named with one, so a plain lstat
    // of "alias/" would describe the folder behind the link.
    EXPECT_EQ(COSRET_FILE_NOT_FOUND, LocalStorage::rmdirs((root + "alias/").c_str()));
    EXPECT_TRUE(exists(outside + "keep"));

    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::rmdirs("/"));
    // A path made of nothing but slashes also means the file system root, so comparing with "/"
    // alone would not be enough.
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::rmdirs("///"));
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::rmdirs(nullptr));
}

TEST_F(LocalStorageTest, ExistsAndRemove) {
    const std::string file = root + "f";
    EXPECT_EQ(COSRET_FILE_NOT_FOUND, LocalStorage::fileExists(file.c_str()));
    EXPECT_EQ(COSRET_OK, LocalStorage::removeFile(file.c_str())) << "nothing to remove is fine";
    writeBytes(file, {1, 2});
    EXPECT_EQ(COSRET_OK, LocalStorage::fileExists(file.c_str()));
    EXPECT_EQ(COSRET_OK, LocalStorage::fileExists(root.c_str())) << "folders exist too";

    ASSERT_EQ(0, symlink(file.c_str(), (root + "link").c_str()));
    EXPECT_EQ(COSRET_OK, LocalStorage::removeFile((root + "link").c_str()));
    EXPECT_FALSE(exists(root + "link"));
    EXPECT_TRUE(exists(file)) << "the link goes, never its target";

    ASSERT_EQ(0, mkdir((root + "d").c_str(), 0700));
    // Folders are for rmdirs; removeFile fails on one even when it is empty.
    EXPECT_EQ(COSRET_UNKOWN, LocalStorage::removeFile((root + "d").c_str()));
    EXPECT_EQ(COSRET_OK, LocalStorage::removeFile(file.c_str()));
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::fileExists(nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::removeFile(nullptr));
}

TEST_F(LocalStorageTest, ReadFileReportsItsSize) {
    const std::string file = root + "data";
    const Bytes content = pattern(100, 1);
    ASSERT_EQ(COSRET_OK, LocalStorage::writeFile(file.c_str(), content.data(), content.size()));
    EXPECT_EQ(0600u, mode(file));

    uint64_t length = 0;
    // A null buffer asks for the size. With a buffer, `length` is the capacity going in and the
    // file's size coming out, also when the buffer is too small.
    EXPECT_EQ(COSRET_OK, LocalStorage::readFile(file.c_str(), nullptr, &length));
    EXPECT_EQ(100u, length);
    Bytes buffer(100, 0xEE);
    length = 99;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, LocalStorage::readFile(file.c_str(), buffer.data(), &length));
    EXPECT_EQ(100u, length);
    // The content starts with 17 (0 * 131 + 1 * 17), so an intact 0xEE shows that nothing was
    // copied before the refusal.
    EXPECT_EQ(0xEE, buffer[0]);
    length = 100;
    EXPECT_EQ(COSRET_OK, LocalStorage::readFile(file.c_str(), buffer.data(), &length));
    EXPECT_EQ(content, buffer);
    EXPECT_EQ(COSRET_FILE_NOT_FOUND, LocalStorage::readFile((root + "none").c_str(), nullptr, &length));
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::readFile(file.c_str(), nullptr, nullptr));
}

TEST_F(LocalStorageTest, FailedRenameKeepsThePreviousFileAndNoTemporary) {
    // A folder of its own, because `root` also holds keys.json and the listing below must show
    // exactly one name.
    const std::string folder = root + "w/";
    ASSERT_EQ(COSRET_OK, LocalStorage::mkdirs(folder.c_str()));
    // The contents differ in length and in their first byte (34 against 51), so neither a partial
    // nor a complete replacement could pass for the old file.
    const Bytes before = pattern(64, 2), after = pattern(80, 3);
    ASSERT_EQ(COSRET_OK, LocalStorage::writeFile((folder + "f").c_str(), before.data(), before.size()));
    LocalStorage_SetRenameFault(true);
    EXPECT_EQ(COSRET_DATA_WRITE_ERROR, LocalStorage::writeFile((folder + "f").c_str(), after.data(), after.size()));
    // Cleared at once so that later writes work; TearDown clears it too, for a test that ends
    // early.
    LocalStorage_SetRenameFault(false);
    EXPECT_EQ(before, readBytes(folder + "f"));
    EXPECT_EQ(std::set<std::string>{"f"}, listFolder(folder));
}

TEST_F(LocalStorageTest, FailedWriteKeepsThePreviousFileAndNoTemporary) {
    const std::string folder = root + "w/";
    ASSERT_EQ(COSRET_OK, LocalStorage::mkdirs(folder.c_str()));
    // 8192 bytes is twice the limit set below, while the 64-byte first version is written before
    // the limit applies.
    const Bytes before = pattern(64, 2), after = pattern(8192, 3);
    ASSERT_EQ(COSRET_OK, LocalStorage::writeFile((folder + "f").c_str(), before.data(), before.size()));
    // A file-size limit makes the write itself fail part way.
    COSRet written = COSRET_OK;
    {
        FileSizeLimit limit(4096);
        // The result is kept and checked after the block, because the limit covers the whole
        // process and would also hit the test's own output.
        written = LocalStorage::writeFile((folder + "f").c_str(), after.data(), after.size());
    }
    EXPECT_EQ(COSRET_DATA_WRITE_ERROR, written);
    EXPECT_EQ(before, readBytes(folder + "f"));
    EXPECT_EQ(std::set<std::string>{"f"}, listFolder(folder));
}

TEST_F(LocalStorageTest, WriteRefusesPathsItCannotHandle) {
    const Bytes data = {1};
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::writeFile(root.c_str(), data.data(), 1)) << "a folder name";
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::writeFile(nullptr, data.data(), 1));
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::writeFile((root + "x").c_str(), nullptr, 1));
    // The root's length cancels out, leaving a path of LOCALSTORAGE_PATH_MAX - 4 characters. It
    // fits a path buffer with its terminator and has just three characters to spare for a longer
    // temporary name.
    std::string tooLong = root + std::string(LOCALSTORAGE_PATH_MAX - root.size() - 4, 'y');
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::writeFile(tooLong.c_str(), data.data(), 1))
        << "the temporary name beside it would not fit";
    // writeFile does not create missing parents; callers run mkdirs first.
    EXPECT_EQ(COSRET_FILE_NOT_FOUND, LocalStorage::writeFile((root + "missing/x").c_str(), data.data(), 1));
}

TEST_F(LocalStorageTest, EncipheredFileSizesAndContent) {
    // Padding always adds 1 to 16 bytes, so a plain size that is already a multiple of 16 grows by
    // a whole block: 16 becomes 32. The last row has 10294 bytes, which is 643 blocks and 6 bytes,
    // and fills up to 644 blocks, or 10304.
    const struct {
        size_t plain;
        size_t file;
    } rows[] = {{1, 16}, {15, 16}, {16, 32}, {17, 32}, {1078 + 9216, 10304}};
    for (const auto& row : rows) {
        const std::string source = root + "plain", target = root + "enc";
        const Bytes plain = pattern(row.plain, 4);
        writeBytes(source, plain);
        ASSERT_EQ(COSRET_OK, LocalStorage::encryptFile(source.c_str(), target.c_str())) << row.plain;
        const Bytes file = readBytes(target);
        EXPECT_EQ(row.file, file.size()) << row.plain;
        Bytes back;
        ASSERT_TRUE(sm4(kFileKey, kFileIv, file, back, false)) << row.plain;
        EXPECT_EQ(plain, back) << row.plain;
        EXPECT_EQ(plain, readBytes(source)) << "the source stays";
    }
}

TEST_F(LocalStorageTest, EncryptInPlaceLeavesOnlyTheEncipheredForm) {
    const std::string file = root + "inplace";
    const Bytes plain = pattern(40, 5);
    writeBytes(file, plain);
    // Source and target are the same path, so the plain bytes must be completely read before the
    // file is replaced.
    ASSERT_EQ(COSRET_OK, LocalStorage::encryptFile(file.c_str(), file.c_str()));
    Bytes expected;
    ASSERT_TRUE(sm4(kFileKey, kFileIv, plain, expected, true));
    // With a fixed key and IV the cipher text is the same each time, so it can be compared byte
    // for byte; 40 plain bytes give 48.
    EXPECT_EQ(expected, readBytes(file));
    EXPECT_EQ(0600u, mode(file));
}

TEST_F(LocalStorageTest, EncryptFileRefusals) {
    const std::string source = root + "src", target = root + "dst";
    writeBytes(source, {});
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::encryptFile(source.c_str(), target.c_str())) << "empty source";
    // encryptFile reports a missing source as a bad argument, where readFile says
    // COSRET_FILE_NOT_FOUND. A missing target folder gets the same answer.
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::encryptFile((root + "none").c_str(), target.c_str()));
    writeBytes(source, {1, 2, 3});
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::encryptFile(source.c_str(), (root + "no/dst").c_str()));
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::encryptFile(source.c_str(), nullptr));
    EXPECT_FALSE(exists(target));

    writeKeys(false);
    // Run in place on purpose: if the file were opened for writing before the keys were looked up,
    // the only copy of the data would be lost.
    EXPECT_EQ(COSRET_KEY_NOT_FOUND, LocalStorage::encryptFile(source.c_str(), source.c_str()));
    EXPECT_EQ((Bytes{1, 2, 3}), readBytes(source)) << "nothing touched without keys";
}

// Decryption reads file_decrypt_key and file_decrypt_iv, not the pair encryptFile uses, so the
// output of encryptFile does not go back through decryptFile under these test keys.
TEST_F(LocalStorageTest, DecryptFileUsesItsOwnKeyPair) {
    const std::string source = root + "src", target = root + "dst";
    const Bytes plain = pattern(33, 6);
    Bytes cipher;
    ASSERT_TRUE(sm4(kDecryptKey, kDecryptIv, plain, cipher, true));
    writeBytes(source, cipher);
    ASSERT_EQ(COSRET_OK, LocalStorage::decryptFile(source.c_str(), target.c_str()));
    EXPECT_EQ(plain, readBytes(target));

    // Enciphered under the file pair, the padding does not come out right.
    ASSERT_TRUE(sm4(kFileKey, kFileIv, plain, cipher, true));
    writeBytes(source, cipher);
    // A wrong key can by chance yield valid padding, roughly once in 256 tries. Keys and data are
    // fixed here, so the outcome does not vary between runs; changing either could upset this
    // check.
    EXPECT_EQ(COSRET_CRYPTO_FAIL, LocalStorage::decryptFile(source.c_str(), target.c_str()));
    EXPECT_EQ(plain, readBytes(target)) << "the previous target stays";
}

TEST_F(LocalStorageTest, EncipheredStreams) {
    FILE* stream = tmpfile();
    ASSERT_NE(nullptr, stream);
    const Bytes plain = pattern(50, 7);
    ASSERT_EQ(COSRET_OK, LocalStorage::writeEncFile(stream, plain.data(), plain.size()));
    uint64_t length = 0;
    // The raw size shows the padding on disk, 50 bytes rounded up to 64. The stream is not rewound
    // between calls, so the helpers cannot depend on where the last one left the position.
    ASSERT_EQ(COSRET_OK, LocalStorage::readFileData(stream, nullptr, &length));
    EXPECT_EQ(64u, length);

    // The size query answers with the plain length, 50, not the 64 bytes stored.
    ASSERT_EQ(COSRET_OK, LocalStorage::readEncFile(stream, nullptr, &length));
    EXPECT_EQ(50u, length);
    Bytes buffer(50, 0);
    length = 49;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, LocalStorage::readEncFile(stream, buffer.data(), &length));
    // Unlike readFile and readFileData, a refusal here does not report the needed size; a caller
    // has to ask with a null buffer.
    EXPECT_EQ(49u, length) << "left as it was";
    length = 50;
    ASSERT_EQ(COSRET_OK, LocalStorage::readEncFile(stream, buffer.data(), &length));
    EXPECT_EQ(plain, buffer);

    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::writeEncFile(stream, plain.data(), 0));
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::writeEncFile(nullptr, plain.data(), 1));
    EXPECT_EQ(COSRET_ARGUMENTBAD, LocalStorage::readEncFile(stream, nullptr, nullptr));
    fclose(stream);

    stream = tmpfile();
    // Written raw, 17 bytes are one more than a cipher block, so they cannot be valid cipher text.
    ASSERT_EQ(COSRET_OK, LocalStorage::writeFileData(stream, plain.data(), 17));
    EXPECT_EQ(COSRET_CRYPTO_FAIL, LocalStorage::readEncFile(stream, nullptr, &length)) << "not whole blocks";
    Bytes raw(17);
    length = 16;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, LocalStorage::readFileData(stream, raw.data(), &length));
    EXPECT_EQ(17u, length);
    // `length` was raised to 17 by the refused call, so it now serves as the right capacity.
    ASSERT_EQ(COSRET_OK, LocalStorage::readFileData(stream, raw.data(), &length));
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), plain.begin()));
    fclose(stream);
}

// The "already logged" mark lasts for the whole process. The fixture's SetUp resets it, otherwise
// an earlier test without keys could use up the one message expected here.
TEST_F(LocalStorageTest, MissingKeysAreLoggedOnce) {
    struct Seen {
        int count = 0;
        std::string line;
    } seen;
    // The sink is a plain function pointer, so the lambda captures nothing and reaches `seen`
    // through the context argument.
    CommUtil_SetLogSink(
        [](const char*, int, const char* line, void* context) {
            auto* s = static_cast<Seen*>(context);
            ++s->count;
            s->line = line;
        },
        &seen);
    const std::string source = root + "src";
    writeBytes(source, {1, 2, 3});
    writeKeys(false);
    EXPECT_EQ(COSRET_KEY_NOT_FOUND, LocalStorage::encryptFile(source.c_str(), source.c_str()));
    EXPECT_EQ(COSRET_KEY_NOT_FOUND, LocalStorage::encryptFile(source.c_str(), source.c_str()));
    // The sink holds a pointer to the local `seen` and must be removed before this function
    // returns. The checks since it was set are EXPECTs, which do not return early, so this line is
    // reached even when they fail.
    CommUtil_SetLogSink(nullptr, nullptr);
    EXPECT_EQ(1, seen.count);
    // The message has to name the missing key, so that whoever reads the log knows which entry to
    // add.
    EXPECT_NE(std::string::npos, seen.line.find("file_key")) << seen.line;
}

}  // namespace
