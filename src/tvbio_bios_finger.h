// BIOS-finger mode: the fingers come from the configuration and the BIOS user table
// instead of the feature database.
#pragma once
#include <libbiometric/biometric_common.h>

#include <cstdint>

#include "COSAPI_Types.h"

// The one finger configured for the caller's account, as a new one-record list.
COSRet tvbio_bios_finger_read(bio_dev* dev, int uid, _COSAPI_FPRecord** list, uint64_t* count);
// Features named "finger_<uid>_<j>" for the records, the last record's feature first.
COSRet tvbio_bios_records_2_infolist(bio_dev* dev, int uid, const _COSAPI_FPRecord* records, uint64_t count,
                                     feature_info** list);
COSRet tvbio_bios_read_infolist(bio_dev* dev, int uid, feature_info** list);
COSRet tvbio_bios_verify_results_2_infolist(bio_dev* dev, int uid, const _COSAPI_VerifyFPResult* results,
                                            uint64_t count, feature_info** list);
// Whether the configuration puts the driver in BIOS-finger mode.
bool tvbio_bios_mode();
