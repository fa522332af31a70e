/*
 * Default sync-byte answers for framings that have none; getSyncByteLen leaves *len unwritten.
 */
#include "CmdProtocal.h"

CmdProtocal::~CmdProtocal() = default;

COSRet CmdProtocal::getSyncByteLen(uint64_t* len) { return COSRET_NOT_SUPPORTED; }

COSRet CmdProtocal::checkSyncBytes(const uint8_t* bytes, uint64_t len) { return COSRET_NOT_SUPPORTED; }

COSRet CmdProtocal::checkSyncByte(uint8_t byte, uint64_t position) { return COSRET_NOT_SUPPORTED; }
