#pragma once

#include <atomic>
#include <cstdint>

#include "QorVLibV2/src/QorVLibV2/DynamicMem.h"
#include "QorVLibV2/src/QorVLibV2/QorVLibV2.h"
#include "QorVLibV2/src/QorVLibV2/VideoDecoderSuperClass.h"
#include "basekit/ISingleton.h"
#include "basekit/thread/Mutex.h"

// Process-wide slot table of the decode library: per slot (channel) one
// decoder and one picture buffer, each slot under its own mutex.
class CQorVLibV2Singleton : public ISingleton {
public:
    static constexpr int kSlotCount = 128;

    struct sDecodeData {
        Mutex mutex;
        CVideoDecoderSuperClass* decoder GUARDED_BY(mutex) = nullptr;
        int32_t type GUARDED_BY(mutex) = 0;
        CDynamicMem output GUARDED_BY(mutex);
        int32_t width GUARDED_BY(mutex) = 0;
        int32_t height GUARDED_BY(mutex) = 0;
    };

    static CQorVLibV2Singleton* getInstance();

    // buffer: null, or the FFmpeg buffer that holds the bytes.
    bool decode(int32_t type, int32_t slot, const uint8_t* data, int32_t size, int32_t colorFormat, FrameInfo* info,
                AVBufferRef* buffer = nullptr);
    void release(int32_t slot);
    void setScaleDown(bool on) { _scaleDown.store(on, std::memory_order_relaxed); }

    ~CQorVLibV2Singleton() override;

private:
    CQorVLibV2Singleton() = default;
    static void dropDecoder(sDecodeData& slot) REQUIRES(slot.mutex);

    sDecodeData _slots[kSlotCount];
    std::atomic<bool> _scaleDown{false};
};
