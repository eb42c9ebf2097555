/*
 * Turns a result code into the text of its constant, with one switch over the codes of the Result
 * namespace. It keeps no state, and the strings are literals, so a caller may hold the pointer but
 * must check it for null first.
 */
#include "DIRALibrary/src/DIRA_VeltroH/VrHProtocol.h"

namespace VrH {

const char* ResultCodeName(uint32_t code) {
    switch (code) {
// The name is used twice, as the case label and, through #, as the text, so the two cannot drift
// apart: VRH_NAME(VG_ERR_FAILURE) gives case 0 and "VG_ERR_FAILURE".
#define VRH_NAME(c) \
    case Result::c: \
        return #c;
        VRH_NAME(VG_ERR_SUCCESS)
        VRH_NAME(VG_ERR_FAILURE)
        VRH_NAME(VG_ERR_MEMORYFAIL)
        VRH_NAME(VG_ERR_NOTREG_USER)
        VRH_NAME(VG_ERR_ALREADY_USER)
        VRH_NAME(VG_ERR_WRONG_PSWD)
        VRH_NAME(VG_ERR_CHANG_PSWD)
        VRH_NAME(VG_ERR_NOT_PERMIT)
        VRH_NAME(VG_ERR_NOTAUT_FUNC)
        VRH_NAME(VG_ERR_NOTAUT_CC)
        VRH_NAME(VG_ERR_NOT_USE)
        VRH_NAME(VG_ERR_NOT_CAMERA)
        VRH_NAME(VG_ERR_NOT_RECORD)
        VRH_NAME(VG_ERR_SKIP_DATA)
        VRH_NAME(VG_ERR_VOD_NOFILE)
        VRH_NAME(VG_ERR_VOD_BADFILE)
        VRH_NAME(VG_ERR_VOD_BADHDR)
        VRH_NAME(VG_ERR_VOD_REC)
        VRH_NAME(VG_ERR_VOD_NOREC)
        VRH_NAME(VG_ERR_VOD_EOFRAME)
        VRH_NAME(VG_ERR_VOD_NODIR)
        VRH_NAME(VG_ERR_LOW_VERSION)
        VRH_NAME(VG_ERR_ALREADY_USED)
        VRH_NAME(VG_ERR_BEYOND_CHANNEL)
        VRH_NAME(VG_ERR_UNKNOWN_PID)
        VRH_NAME(VG_ERR_NOT_DATALINE)
        VRH_NAME(VG_ERR_INVALID_PARAM)
        VRH_NAME(VG_ERR_INTERNAL)
        VRH_NAME(VG_ERR_UNKNOWN)
#undef VRH_NAME
        default:
            return nullptr;
    }
}

}  // namespace VrH
