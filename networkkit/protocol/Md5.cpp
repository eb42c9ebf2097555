/*
 * Hashes byte runs through av_md5_sum and clears secrets with explicit_bzero; keeps no state.
 */
#include "networkkit/protocol/Md5.h"

#include <cstring>

extern "C" {
#include <libavutil/md5.h>
}

void md5Digest(const void* data, size_t length, uint8_t digest[16]) {
    av_md5_sum(digest, static_cast<const uint8_t*>(data), length);
}

void wipeSecret(void* data, size_t length) { explicit_bzero(data, length); }
