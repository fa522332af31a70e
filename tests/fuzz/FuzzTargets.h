// Fuzz entry points, one per parser of bytes that come from outside the process:
// module replies, smart-key replies, the configuration, the key file, samples of the framework's
// database and host-store files (stored templates are the kest feature codec's own
// target, tests/COSAPI/kest/foundation/FeatureCodecFuzz.cpp).
//
// Each takes one input in a block of exactly its size, so that a read past it is an
// ASan error, and aborts when a parser breaks one of its own promises (a length
// beyond the input, a count that does not match). They run two ways: bounded, from
// fixed seeds, in the unit tests (FuzzTargetsTest.cpp); and, with clang and
// -DTV_FUZZ=ON, as libFuzzer programs (scripts/fuzz.sh runs each for a few seconds).
#pragma once
#include <cstddef>
#include <cstdint>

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
// Replies of a smart key to every operation of its interface that reads reply data
// (the key simulator's vendor-USB key, opened once for the whole run).
int TvFuzz_SmartKeyReply(const uint8_t* data, size_t size);

// The key and IV the module-reply target deciphers with, and the template key pair
// of the key file the host-store target writes for itself.
extern const uint8_t kTvFuzzKey[16];
extern const uint8_t kTvFuzzIv[16];

// Sends log lines nowhere and speeds the clock up: the parsers log and the BIOS
// table lookup pauses between retries. Called by every target.
void TvFuzz_Quiet();

// Aborts when a promise is broken: the fuzzer reports it as a crash.
void TvFuzz_Check(bool ok);
