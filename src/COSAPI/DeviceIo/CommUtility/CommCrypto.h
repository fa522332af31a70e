// The cryptographic wrappers in one include (target tv_crypto).
#pragma once
#include "alg_blst.h"
#include "alg_ec.h"
#include "alg_enc.h"
#include "alg_hash.h"
#include "alg_random.h"
#include "alg_rsa.h"
#include "sha3.h"
