/*
 * Hands request bodies to the formatter field by field, so the statement order in each Syncronize
 * fixes the byte layout. Plain members go straight through, while the encodable logins and
 * ReqDVRInfo first turn their texts into a wire form and keep it. Callers set the members, above
 * all bEncoded and site, before the first Syncronize, because later calls reuse the kept form.
 */
#include "DIRALibrary/src/DIRA_VeltroH/VrHRequest.h"

#include <cstring>

namespace VrH {

// The length comes from strlen, so a zero byte inside strText ends the body early: "abc" gives 4
// bytes, an empty text gives 1.
IFormatter* ReqBypass::Syncronize(IFormatter* f) {
    // The text and its terminating zero byte, delimited by the header's length.
    size_t length = std::strlen(strText.c_str()) + 1;
    f->TransferWithLength(const_cast<char*>(strText.c_str()), &length);
    return f;
}

CredentialRequest::CredentialRequest(uint32_t id, bool encoded, std::string user, std::string password, uint8_t oemCode)
    : VrhPacket(id),
      bEncoded(encoded),
      strUser(std::move(user)),
      strPassword(std::move(password)),
      byOEMCode(oemCode) {}

CredentialRequest::~CredentialRequest() {
    Wipe();
    SecureWipe(strUser);
    SecureWipe(strPassword);
}

void CredentialRequest::Wipe() {
    SecureWipe(m_strWireUser);
    SecureWipe(m_strWirePassword);
    SecureWipe(m_vecWireUser);
    SecureWipe(m_vecWirePassword);
}

namespace {
// The text up to its first zero byte.
std::string cutAtNul(const std::string& s) { return std::string(s.c_str()); }
}  // namespace

// The first call fills only the pair of members that bEncoded selects, and the branch after it
// reads the same pair. Changing bEncoded after that call would send the other pair, still empty.
IFormatter* ReqLogin::Syncronize(IFormatter* f) {
    if (!m_bPrepared) {
        if (bEncoded) {
            m_strWireUser = encryptCredentialBase64(strUser, site);
            m_strWirePassword = encryptCredentialBase64(strPassword, site);
        } else {
            m_vecWireUser = doubleCredentialBytes(strUser);
            m_vecWirePassword = doubleCredentialBytes(strPassword);
        }
        m_bPrepared = true;
    }
    if (bEncoded) {
        *f / m_strWireUser / m_strWirePassword;
    } else {
        *f / m_vecWireUser / m_vecWirePassword;
    }
    *f / byOEMCode;
    return f;
}

// The pairing is the reverse of ReqLogin: byte vectors when bEncoded is true, strings when it is
// false. The strings are cut, so "ab", a zero byte and "cd" go out as "ab".
IFormatter* ReqJpegLogin::Syncronize(IFormatter* f) {
    if (!m_bPrepared) {
        if (bEncoded) {
            m_vecWireUser = encryptCredentialBytes(strUser, site);
            m_vecWirePassword = encryptCredentialBytes(strPassword, site);
        } else {
            m_strWireUser = cutAtNul(strUser);
            m_strWirePassword = cutAtNul(strPassword);
        }
        m_bPrepared = true;
    }
    if (bEncoded) {
        *f / m_vecWireUser / m_vecWirePassword;
    } else {
        *f / m_strWireUser / m_strWirePassword;
    }
    *f / byOEMCode;
    return f;
}

// Passes the source texts themselves, so bEncoded and site have no effect here and the wire
// members stay empty.
IFormatter* ReqVeltroTLogin::Syncronize(IFormatter* f) {
    *f / strUser / strPassword / byOEMCode;
    return f;
}

ReqDVRInfo::~ReqDVRInfo() {
    SecureWipe(m_strWire);
    SecureWipe(m_vecWire);
}

// Prepares once as the logins do, but with its own members, since it does not derive from
// CredentialRequest.
IFormatter* ReqDVRInfo::Syncronize(IFormatter* f) {
    if (!m_bPrepared) {
        if (bEncoded) {
            m_strWire = encryptCredentialBase64(strUser, site);
        } else {
            m_vecWire = doubleCredentialBytes(strUser);
        }
        m_bPrepared = true;
    }
    if (bEncoded) {
        *f / m_strWire;
    } else {
        *f / m_vecWire;
    }
    return f;
}

IFormatter* ReqVeltroTDVRInfo::Syncronize(IFormatter* f) {
    *f / strUser;
    return f;
}

IFormatter* ReqControlPTZ::Syncronize(IFormatter* f) {
    *f / byChannel / byCode;
    return f;
}

IFormatter* ReqSetPreset::Syncronize(IFormatter* f) {
    *f / byChannel / byPreset / sValue;
    return f;
}

IFormatter* ReqGotoPreset::Syncronize(IFormatter* f) {
    *f / byChannel / byPreset / bFlag;
    return f;
}

IFormatter* ReqPresetGoto::Syncronize(IFormatter* f) {
    *f / byChannel / byPreset / byValue;
    return f;
}

IFormatter* ReqControlRelay::Syncronize(IFormatter* f) {
    *f / byRelay / bOn;
    return f;
}

IFormatter* ReqOpenVODChannel::Syncronize(IFormatter* f) {
    // The tag leads the body and is a local, so callers have no field to change it with.
    std::string tag = "Trelis";
    *f / tag / byStreamKind / byChannel / dwDate / dwTime / bFlag / byDirection;
    return f;
}

IFormatter* ReqPauseVODChannel::Syncronize(IFormatter* f) {
    *f / byChannel / bResume;
    return f;
}

IFormatter* ReqCloseSite::Syncronize(IFormatter* f) {
    *f / byChannel;
    return f;
}

// dwMonth leaves the day digits at zero: March 2024 is 20240300, while the daily request for 5
// March carries 20240305.
IFormatter* ReqMonthlyRecord::Syncronize(IFormatter* f) {
    *f / dwMonth / dwChannelMask;
    return f;
}

IFormatter* ReqDailyRecord::Syncronize(IFormatter* f) {
    *f / dwDay / dwChannelMask;
    return f;
}

IFormatter* ReqNextVODFile::Syncronize(IFormatter* f) {
    *f / byChannel;
    return f;
}

IFormatter* ReqOpenVODIPlayChannel::Syncronize(IFormatter* f) {
    *f / byChannel / dwTimeStamp / bForward;
    return f;
}

}  // namespace VrH
