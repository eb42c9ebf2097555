#pragma once

#include <cstdint>

// Kind of a media frame or text-in frame.
enum MediaType : uint16_t {
    MEDIA_TYPE_VIDEO = 0,
    MEDIA_TYPE_AUDIO = 1,
    MEDIA_TYPE_TEXT_IN = 3,
};
