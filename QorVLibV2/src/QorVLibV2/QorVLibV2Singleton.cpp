/*
 * Serves decode requests from a fixed table of slots, each holding one decoder and the picture it
 * last wrote. The plain functions at the end forward to a single process-wide object made on first
 * use. A decode locks its slot, makes or replaces the decoder when the type or picture size
 * changes, asks Prepare for the byte count, sizes the slot's buffer and then runs Decode into it.
 * Callers get a pointer into that buffer, not a copy, so it must not be used after the next decode
 * or release of the same slot.
 */
#include "QorVLibV2/src/QorVLibV2/QorVLibV2Singleton.h"

#include "QorVLibV2/src/QorVLibV2/ColorFormat.h"
#include "QorVLibV2/src/QorVLibV2/LibFFMpegWrapper.h"

namespace {

// Never destroyed: the singletons' teardown at exit may still reach the
// accessor after the other statics are gone.
Mutex& instanceMutex() {
    static Mutex* mutex = new Mutex();
    return *mutex;
}
CQorVLibV2Singleton* g_instance GUARDED_BY(instanceMutex()) = nullptr;

int32_t guardedPrepare(CVideoDecoderSuperClass* decoder, const uint8_t* data, int32_t size, int32_t colorFormat,
                       int32_t* outputSize) {
    if (decoder == nullptr) return QORV_NO_DECODER;
    return decoder->Prepare(data, size, colorFormat, outputSize);
}

int32_t guardedDecode(CVideoDecoderSuperClass* decoder, const uint8_t* data, int32_t size, uint8_t* output,
                      FrameInfo* info, AVBufferRef* buffer) {
    if (decoder == nullptr) return QORV_NO_DECODER;
    // The buffer is lent for this one call and cleared again whatever Decode returns, so the
    // decoder is not left holding a pointer that the caller may release.
    decoder->_frameBuffer = buffer;
    const int32_t rc = decoder->Decode(data, size, output, info);
    decoder->_frameBuffer = nullptr;
    return rc;
}

}  // namespace

CQorVLibV2Singleton* CQorVLibV2Singleton::getInstance() {
    LocalMutex lock(instanceMutex());
    if (g_instance == nullptr) {
        // Singletons are destroyed in the reverse order of their creation:
        // the FFmpeg wrapper is made first so that it outlives every slot's
        // teardown.
        CLibFFMpegWrapper::GetInstance();
        g_instance = new CQorVLibV2Singleton();
    }
    return g_instance;
}

CQorVLibV2Singleton::~CQorVLibV2Singleton() {
    for (sDecodeData& slot : _slots) {
        LocalMutex lock(slot.mutex);
        dropDecoder(slot);
    }
}

// Gives up the decoder together with the picture buffer, so a picture pointer from an earlier
// decode must not be used afterwards. The null pointer makes the next decode create a decoder.
void CQorVLibV2Singleton::dropDecoder(sDecodeData& slot) {
    destroyVideoDecoder(slot.decoder);
    slot.decoder = nullptr;
    slot.output.Free();
}

bool CQorVLibV2Singleton::decode(int32_t type, int32_t slotNumber, const uint8_t* data, int32_t size,
                                 int32_t colorFormat, FrameInfo* info, AVBufferRef* buffer) {
    // The cast turns a negative number into a huge unsigned one, so one comparison guards both
    // ends: -1 becomes 4294967295 and is refused like 128. Type 0 is what an unused slot holds.
    if (static_cast<uint32_t>(slotNumber) >= kSlotCount || type == 0) return false;
    if (info == nullptr) return false;
    sDecodeData& slot = _slots[slotNumber];
    LocalMutex lock(slot.mutex);

    bool isNew = false;
    // Frames of the same type keep their decoder, so whatever state it built from earlier frames
    // carries over.
    if (slot.decoder == nullptr || slot.type != type) {
        dropDecoder(slot);
        slot.decoder = createVideoDecoder(type);
        // The slot's old type may stay here, because the null decoder alone makes the next call
        // try again.
        if (slot.decoder == nullptr) return false;
        isNew = true;
    }
    slot.type = type;
    info->colorFormat = colorFormat;
    // The decoders write 32-bit pixels only; other formats cannot hold them.
    if (!isSupportedColorFormat(colorFormat) || data == nullptr || size <= 0) return false;

    int32_t outputSize = 0;
    if (guardedPrepare(slot.decoder, data, size, colorFormat, &outputSize) != QORV_OK) return false;

    if (isNew) {
        slot.width = slot.decoder->_width;
        slot.height = slot.decoder->_height;
    } else if (slot.decoder->_width != slot.width || slot.decoder->_height != slot.height) {
        // A new stream size: start a fresh decoder on this frame.
        dropDecoder(slot);
        slot.decoder = createVideoDecoder(type);
        if (slot.decoder != nullptr) {
            int32_t secondSize = 0;
            if (slot.decoder->Prepare(data, size, colorFormat, &secondSize) == QORV_OK) outputSize = secondSize;
            slot.width = slot.decoder->_width;
            slot.height = slot.decoder->_height;
        }
    }

    // This has to come after Prepare, which supplies the picture size, and before Alloc, which
    // uses the reduced byte count. Relaxed order is enough because no other data is published
    // through the flag.
    if (slot.decoder != nullptr && _scaleDown.load(std::memory_order_relaxed)) {
        slot.decoder->fitToD1(colorFormat, &outputSize);
    }

    if (!slot.output.Alloc(outputSize)) return false;
    // Prepare recorded its own request as the limit; scaling may have changed the size since, so
    // the decoder is told what the buffer really holds.
    if (slot.decoder != nullptr) slot.decoder->setOutputCapacity(slot.output.Size());
    if (guardedDecode(slot.decoder, data, size, slot.output.Ptr(), info, buffer) != QORV_OK) return false;

    info->picture = slot.output.Ptr();
    // The picture's own byte count; it never exceeds the prepared size.
    const int64_t bytes = getOutputBufferSize(colorFormat, info->width, info->height);
    info->size = static_cast<int32_t>(bytes <= outputSize ? bytes : outputSize);
    return true;
}

// Waits for a decode running on the slot, since both take its mutex. A slot without a decoder is
// left as it is.
void CQorVLibV2Singleton::release(int32_t slotNumber) {
    if (static_cast<uint32_t>(slotNumber) >= kSlotCount) return;
    sDecodeData& slot = _slots[slotNumber];
    LocalMutex lock(slot.mutex);
    if (slot.decoder != nullptr) dropDecoder(slot);
}

bool QorVLibV2_Decode(int32_t type, int32_t slot, const uint8_t* data, int32_t size, int32_t colorFormat,
                      FrameInfo* info) {
    return CQorVLibV2Singleton::getInstance()->decode(type, slot, data, size, colorFormat, info);
}

bool QorVLibV2_DecodeBuffer(int32_t type, int32_t slot, AVBufferRef* buffer, const uint8_t* data, int32_t size,
                            int32_t colorFormat, FrameInfo* info) {
    return CQorVLibV2Singleton::getInstance()->decode(type, slot, data, size, colorFormat, info, buffer);
}

void QorVLibV2_Release(int32_t slot) { CQorVLibV2Singleton::getInstance()->release(slot); }

void QorVLibV2_SetScaleDown(bool on) { CQorVLibV2Singleton::getInstance()->setScaleDown(on); }
