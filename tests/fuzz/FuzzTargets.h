// Fuzz entry points, one per parser of bytes that come from outside the process:
// module replies and the frames around them, key and reader replies, the bulk-only
// transport's status wrappers, the answers that close a line's step proof, the
// configuration, the key file, the firmware's table of fingerprint users, samples of
// the framework's database and host-store files (stored templates are the kest
// feature codec's own target, tests/COSAPI/kest/foundation/FeatureCodecFuzz.cpp).
//
// Each takes one input in a block of exactly its size, so that a read past it is an
// ASan error, and aborts when a parser breaks one of its own promises (a length
// beyond the input, a count that does not match). They run two ways: bounded, from
// fixed seeds, in the unit tests (FuzzTargetsTest.cpp); and, with clang and
// -DTV_FUZZ=ON, as libFuzzer programs (scripts/fuzz.sh runs each for a few seconds).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

int TvFuzz_ModuleReply(const uint8_t* data, size_t size);
int TvFuzz_Config(const uint8_t* data, size_t size);
int TvFuzz_KeyFile(const uint8_t* data, size_t size);
int TvFuzz_DatabaseSample(const uint8_t* data, size_t size);
int TvFuzz_HostStoreFile(const uint8_t* data, size_t size);
int TvFuzz_DiskReply(const uint8_t* data, size_t size);
// Replies of the lock-module, plain serial, text-loader and SPI-bridge framings.
int TvFuzz_SmallFramingReply(const uint8_t* data, size_t size);
// Replies of the 6958 key's framing and of the Bluetooth framing.
int TvFuzz_LovrixReply(const uint8_t* data, size_t size);
int TvFuzz_BluetoothReply(const uint8_t* data, size_t size);
// Replies of a smart key to every operation of its interface that reads reply data:
// the first byte picks the operation, the second the status word, the rest is the
// reply's data, handed to the operation by an exchange that sends nothing.
int TvFuzz_SmartKeyReply(const uint8_t* data, size_t size);
// The number of operations the first byte picks from.
size_t TvFuzz_SmartKeyOperations();
// Replies of the HID e-wallet's framing, plain and on its enciphered channel.
int TvFuzz_WalletReply(const uint8_t* data, size_t size);

// The frames around module and key replies (the first byte picks a layout or a room
// where the frame has one; pieces as TvFuzz_ForEachPiece cuts them):
// input reports joined by the HID report assembler;
int TvFuzz_HIDReport(const uint8_t* data, size_t size);
// the tagged frame of the vendor-class USB transport;
int TvFuzz_TaggedFrame(const uint8_t* data, size_t size);
// pieces joined by the cascade assembler;
int TvFuzz_CascadeFrame(const uint8_t* data, size_t size);
// a serial byte stream hunted for the serial module framing's sync bytes.
int TvFuzz_SerialSync(const uint8_t* data, size_t size);
// The serial module binding's read of one frame after the sync hunt: header, the
// payload and CRC its length announces, the unwrap (the first byte picks the cipher,
// the reply kind and how the line hands out its bytes).
int TvFuzz_SerialFrame(const uint8_t* data, size_t size);
// The lock-module binding's read of a package: the sync bytes, the header, the payload
// its length announces (the first byte picks the reply kind and how the line hands out
// its bytes).
int TvFuzz_LockModuleRead(const uint8_t* data, size_t size);
// The text loader's binding's read of a line, one byte per read up to its line feed
// (the first byte picks the reply kind and what the line does once its bytes are
// spent).
int TvFuzz_TextLoaderRead(const uint8_t* data, size_t size);
// The same over a line that starts over with its bytes once they are spent: without a
// line feed it never ends, and the binding gives it up after one buffer's worth. Each
// such input takes 102400 reads, too slow to fuzz: the tests run it on a few inputs.
int TvFuzz_TextLoaderEndless(const uint8_t* data, size_t size);
// Replies of the module framings of the HID, serial, USB-disk and vendor-class USB
// bindings, every reply kind of each, plain and deciphered.
int TvFuzz_ModuleBindingReply(const uint8_t* data, size_t size);

// CCID readers: a reply message checked against the message it should answer, its
// data, the key framing's split of them, and the slot changes of an interrupt message
// (the first byte picks the message sent and its sequence byte).
int TvFuzz_CCIDReply(const uint8_t* data, size_t size);
// The CCID key binding's answers to one command, pieces as TvFuzz_ForEachPiece cuts
// them, over a line that hands them out one per exchange (T=0 resends and GET
// RESPONSE included).
int TvFuzz_CCIDKeyAnswers(const uint8_t* data, size_t size);

// The 6958 key binding's answers to one command or two in a row (the first byte picks
// the commands), pieces as TvFuzz_ForEachPiece cuts them, one per read: reply frames
// under the command's id or an owed one, busy answers, bytes that are no reply frame.
int TvFuzz_LovrixAnswers(const uint8_t* data, size_t size);
// The HID e-wallet binding's input reports of one reply, pieces as TvFuzz_ForEachPiece
// cuts them, joined by the length the first one states (the first byte picks the
// report size, the prefix, the trailing report and the reply's room).
int TvFuzz_WalletReports(const uint8_t* data, size_t size);

// The firmware's table of fingerprint users, read from its bytes, and the look-ups
// of users by bio id in what was read.
int TvFuzz_BiosUserTable(const uint8_t* data, size_t size);

// The bulk-only mass-storage transport's status wrapper checks: against the command's
// tag, as the late status of an owed command, and the split of a read's transfers into
// data and status (the first bytes pick the read, the tag and the owed tags).
int TvFuzz_BulkOnlyStatus(const uint8_t* data, size_t size);

// Answer checks: a key's finger index list; a module's answer to the step proof's
// signature request (status byte and data) under the fuzz key file's public key; a
// smart key's answer to the step proof's digest (data and status word).
int TvFuzz_FingerIndexList(const uint8_t* data, size_t size);
int TvFuzz_ModuleProofAnswer(const uint8_t* data, size_t size);
int TvFuzz_KeyProofAnswer(const uint8_t* data, size_t size);

// The key and IV the module-reply target deciphers with, and the template key pair
// of the key file the host-store target writes for itself.
extern const uint8_t kTvFuzzKey[16];
extern const uint8_t kTvFuzzIv[16];
// The SM2 key pair whose public half is the fuzz key file's device signature key, and
// the nonce the module proof's answers are checked against (the key proof's answers
// against its SM3 digest).
extern const uint8_t kTvFuzzSignPrivate[32];
extern const uint8_t kTvFuzzSignPublic[64];
extern const uint8_t kTvFuzzNonce[32];

// A private folder, made once per process, whose keys.json holds the keys above; it
// is made the library's key file. Ends in '/'.
const std::string& TvFuzz_KeyFolder();

// Cuts an input into pieces, each a length byte and that many bytes (the last one
// cut short by the input's end), and hands each to `take` in a heap block of exactly
// its size, until `take` returns false. The reports, pieces and answers of a line
// that delivers its bytes one read at a time.
void TvFuzz_ForEachPiece(const uint8_t* data, size_t size, const std::function<bool(const uint8_t*, size_t)>& take);

// Sends log lines nowhere and speeds the clock up (the parsers log, the BIOS table
// lookup pauses between retries, the 6958 key binding between busy reads: a pause
// the clock shrinks to nothing is not slept), and keeps freed heap. Called by every
// target.
void TvFuzz_Quiet();

// Aborts when a promise is broken: the fuzzer reports it as a crash.
void TvFuzz_Check(bool ok);
