#pragma once

#include <cstddef>
#include <cstdint>

// MD5 (RFC 1321) of a byte run, through FFmpeg's libavutil, which the media
// layer already links.
void md5Digest(const void* data, size_t length, uint8_t digest[16]);

// Overwrites memory that held a secret in a way the compiler keeps.
void wipeSecret(void* data, size_t length);
