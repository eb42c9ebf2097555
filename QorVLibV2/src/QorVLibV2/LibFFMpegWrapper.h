#pragma once

#include <cstdint>

#include "QorVLibV2/src/QorVLibV2/QorVLibV2.h"
#include "basekit/ISingleton.h"
#include "basekit/thread/Mutex.h"

struct AVBufferRef;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// FFmpeg state of one decoder; all zero until opened.
struct sFFMpegData {
    const AVCodec* codec = nullptr;
    AVCodecContext* context = nullptr;
    AVFrame* decodedFrame = nullptr;
    AVFrame* outputFrame = nullptr;
    int32_t colorFormat = 0;
    // Owned here rather than through libswscale's cached form: that one
    // rebuilds a context whose flags libswscale changed itself (4:4:4
    // sources), dropping the colour range set on it.
    SwsContext* scaleContext = nullptr;
    AVPacket* packet = nullptr;

    // What the scaling context was built for; it is rebuilt, and its colour
    // range set, when any of these changes.
    int scaleSrcWidth = 0;
    int scaleSrcHeight = 0;
    int scaleSrcFormat = -1;
    int scaleDstWidth = 0;
    int scaleDstHeight = 0;
    int scaleFullRange = -1;
};

// Process-wide gateway to FFmpeg. Opening and closing decoders is
// serialised by one mutex; decoding takes no lock of the wrapper, so
// channels decode in parallel (each decoder is used by one thread at a time).
// FFmpeg's own log lines are routed into the system's log handler.
class CLibFFMpegWrapper : public ISingleton {
public:
    static CLibFFMpegWrapper* GetInstance();

    bool Open(int32_t codecId, sFFMpegData* data);
    void Close(sFFMpegData* data);
    // Decodes one frame and converts its picture to 32-bit RGBA at
    // (outputWidth, outputHeight), or at the decoded size when either is 0.
    // Fails when the picture would need more than outputCapacity bytes.
    // frameBuffer, when not null, holds the frame's bytes and their input
    // padding: the decoder then takes a reference instead of a copy.
    bool Decode(sFFMpegData* data, const uint8_t* frame, int32_t size, uint8_t* output, int64_t outputCapacity,
                FrameInfo* info, int32_t outputWidth, int32_t outputHeight, AVBufferRef* frameBuffer = nullptr);

    ~CLibFFMpegWrapper() override;

private:
    CLibFFMpegWrapper();
    static void freeData(sFFMpegData* data);

    // Serialises opening and closing decoders in FFmpeg; the decoders' data
    // is their callers'. Taken after the accessor's mutex.
    Mutex _mutex;
};
