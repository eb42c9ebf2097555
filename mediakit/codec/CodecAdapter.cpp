/*
 * Keeps at most one open codec for each of three groups: audio encoder, audio decoder and video
 * decoder. The CodecInfo getters lock their group's mutex and go through lookUp, which reuses the
 * held codec or calls the group's create method. The AudioInfo overloads translate their argument
 * first and then call those getters. The adapter owns the codecs: a returned pointer is valid
 * until the same group is asked for a different description or the adapter is destroyed.
 */
#include "mediakit/codec/CodecAdapter.h"

#include "basekit/Exception.h"
#include "mediakit/codec/IAudioDecoder.h"
#include "mediakit/codec/IAudioEncoder.h"
#include "mediakit/codec/IVideoDecoder.h"
#include "mediakit/codec/audio/ADPCMAudioDecoder.h"
#include "mediakit/codec/audio/ADPCMAudioEncoder.h"
#include "mediakit/codec/audio/G726AudioDecoder.h"
#include "mediakit/codec/audio/QorAudioDecoder.h"
#include "mediakit/codec/audio/QorAudioEncoder.h"
#include "mediakit/codec/hr320/Hr320AudioDecoder.h"

namespace {

// The look-up shared by the three groups, under the group's mutex: a
// different CodecInfo replaces the held codec; a missing codec is created
// (and opened) on every call until one can be made.
template <typename Codec>
Codec* lookUp(CodecAdapter* adapter, Codec* (CodecAdapter::*create)(const CodecInfo&), CodecInfo& cached, Codec*& held,
              const CodecInfo& requested) {
    // Asking for PCMU twice returns the same object; asking for PCMA next closes and deletes it.
    // The new description is stored before creation, so it stays stored even when no codec can be
    // made.
    if (requested != cached) {
        cached = requested;
        if (held != nullptr) {
            held->close();
            delete held;
            // held refers to the adapter's own member, and the create methods assert that this
            // member is null.
            held = nullptr;
        }
    }
    if (held == nullptr) {
        held = (adapter->*create)(requested);
        if (held != nullptr) {
            held->open();
        }
    }
    return held;
}

template <typename Codec>
void release(Codec*& held) {
    if (held != nullptr) {
        held->close();
        delete held;
        held = nullptr;
    }
}

}  // namespace

// Takes no mutex, so no getter may be running and no returned codec may be in use by now.
CodecAdapter::~CodecAdapter() {
    release(_audioEncoder);
    release(_audioDecoder);
    release(_videoDecoder);
}

IAudioEncoder* CodecAdapter::getEncoder(const CodecInfo& info) {
    // Each group has its own mutex, so fetching an encoder does not wait for a decoder look-up.
    // The lock ends on return and does not cover the caller's use of the codec.
    LocalMutex lock(_encoderMutex);
    return lookUp(this, &CodecAdapter::createAudioEncoder, _encoderInfo, _audioEncoder, info);
}

IAudioDecoder* CodecAdapter::getDecoder(const CodecInfo& info) {
    LocalMutex lock(_decoderMutex);
    return lookUp(this, &CodecAdapter::createAudioDecoder, _decoderInfo, _audioDecoder, info);
}

IVideoDecoder* CodecAdapter::getVideoDecoder(const CodecInfo& info) {
    LocalMutex lock(_videoDecoderMutex);
    return lookUp(this, &CodecAdapter::createVideoDecoder, _videoDecoderInfo, _videoDecoder, info);
}

IAudioEncoder* CodecAdapter::getEncoder(const AudioInfo& info) {
    CodecInfo codecInfo;
    // An untranslatable code returns here, before the held encoder is touched. No lock is needed
    // yet, as the CodecInfo overload takes it.
    if (!codecInfoFromAudioInfo(info, codecInfo)) {
        return nullptr;
    }
    return getEncoder(codecInfo);
}

IAudioDecoder* CodecAdapter::getDecoder(const AudioInfo& info) {
    CodecInfo codecInfo;
    if (!codecInfoFromAudioInfo(info, codecInfo)) {
        return nullptr;
    }
    return getDecoder(codecInfo);
}

bool CodecAdapter::codecInfoFromAudioInfo(const AudioInfo& audioInfo, CodecInfo& codecInfo) {
    if (audioInfo.codec == AudioInfo::CodecIVNE) {
        codecInfo.company = CodecInfo::CompanyIVNE;
        codecInfo.chip = CodecInfo::ChipI320;
        return true;
    }
    if (audioInfo.codec == AudioInfo::CodecDVI4) {
        codecInfo.company = CodecInfo::CompanyHiSilicon;
        codecInfo.chip = CodecInfo::Chip3510;
        return true;
    }
    if (audioInfo.codec == AudioInfo::CodecIMAD) {
        codecInfo.company = CodecInfo::CompanyTI;
        codecInfo.chip = CodecInfo::Chip816x;
        return true;
    }
    // Other codes, lpcm among them, end here with codecInfo unchanged.
    return false;
}

IAudioEncoder* CodecAdapter::createAudioEncoder(const CodecInfo& info) {
    BK_ASSERT(_audioEncoder == 0);
    if (info.codec == CodecInfo::CodecG711) {
        if (info.profile == CodecInfo::ProfilePCMU) {
            return new PCMUQorAudioEncoder();
        }
        if (info.profile == CodecInfo::ProfilePCMA) {
            return new PCMAQorAudioEncoder();
        }
        // An unknown G.711 profile gets no encoder rather than a default law.
        return nullptr;
    }
    // One encoder serves every company here, whereas the ADPCM decoder depends on the company.
    if (info.codec == CodecInfo::CodecAPCM) {
        return new ADPCMAudioEncoder();
    }
    return nullptr;
}

IAudioDecoder* CodecAdapter::createAudioDecoder(const CodecInfo& info) {
    BK_ASSERT(_audioDecoder == 0);
    // Only the four listed rates give a decoder; the rate constant is turned into plain bits per
    // second, such as 16000 for BitRate16Kb.
    if (info.codec == CodecInfo::CodecG726) {
        if (info.bitRate == CodecInfo::BitRate16Kb) {
            return new G726AudioDecoder(16000);
        }
        if (info.bitRate == CodecInfo::BitRate24Kb) {
            return new G726AudioDecoder(24000);
        }
        if (info.bitRate == CodecInfo::BitRate32Kb) {
            return new G726AudioDecoder(32000);
        }
        if (info.bitRate == CodecInfo::BitRate40Kb) {
            return new G726AudioDecoder(40000);
        }
        return nullptr;
    }
    if (info.codec == CodecInfo::CodecG711) {
        if (info.profile == CodecInfo::ProfilePCMU) {
            return new PCMUQorAudioDecoder();
        }
        if (info.profile == CodecInfo::ProfilePCMA) {
            return new PCMAQorAudioDecoder();
        }
        return nullptr;
    }
    if (info.codec == CodecInfo::CodecAPCM) {
        // The company decides the data layout: the argument 4 stands for the header bytes before
        // HiSilicon's ADPCM data. The fallback with 0 takes all remaining companies, so it must
        // stay behind both tests.
        if (info.company == CodecInfo::CompanyIVNE) {
            return new Hr320AudioDecoder();
        }
        if (info.company == CodecInfo::CompanyHiSilicon) {
            return new ADPCMAudioDecoder(4);
        }
        return new ADPCMAudioDecoder(0);
    }
    return nullptr;
}

IVideoDecoder* CodecAdapter::createVideoDecoder(const CodecInfo&) {
    BK_ASSERT(_videoDecoder == 0);
    // A negated string literal is always false, so this assertion fails on every call and its text
    // serves as the message. The return below only completes the signature.
    BK_ASSERT(!"Video CODEC undefined.");
    return nullptr;
}
