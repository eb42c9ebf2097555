/*
 * Fixes the numbers both ends of a connection must agree on, as compile-time constants.
 * FillProcessorMap keys its map by the answer ids, so a changed value here changes which answers
 * find a processor. Not every answer has a request in the list: some, such as AnsSSF, stand alone.
 * A result code added here also needs its line in ResultCodeName, which otherwise gives null for
 * it.
 */
#pragma once

// Packet ids and result codes of the VeltroH protocol. An answer carries its
// request's id with 0xA0000000 added.

#include <cstdint>

namespace VrH {

constexpr uint32_t kAnswerBits = 0xA0000000u;
// The top four bits of every request id listed are clear, so OR equals adding: 0x0A000001 gives
// 0xAA000001. Unlike adding, OR leaves an id that is already an answer's unchanged.
constexpr uint32_t AnswerIdOf(uint32_t requestId) { return requestId | kAnswerBits; }

namespace PacketID {
// Requests.
constexpr uint32_t ReqBypass = 0x0AF00000u;
constexpr uint32_t ReqLogin = 0x0A000001u;
constexpr uint32_t ReqJpegLogin = 0x0B010001u;
constexpr uint32_t ReqHwInfo = 0x0B000001u;
constexpr uint32_t ReqOSInfo = 0x0B000002u;
constexpr uint32_t ReqProtoVersion = 0x0B000003u;
constexpr uint32_t ReqDVRInfo = 0x0A07000Fu;
constexpr uint32_t ReqControlPTZ = 0x0A030201u;
constexpr uint32_t ReqSetPreset = 0x0B030005u;
constexpr uint32_t ReqGotoPreset = 0x0A030207u;
constexpr uint32_t ReqControlRelay = 0x0A031001u;
constexpr uint32_t ReqOpenVODChannel = 0x0A000002u;
constexpr uint32_t ReqPauseVODChannel = 0x0A020008u;
// Paired by value, not by name: AnswerIdOf gives 0xAA090000, which is AnsCloseVODChannel.
constexpr uint32_t ReqCloseSite = 0x0A090000u;
constexpr uint32_t ReqMonthlyRecord = 0x0A040006u;
constexpr uint32_t ReqDailyRecord = 0x0A040004u;
constexpr uint32_t ReqNextVODFile = 0x0A060008u;
constexpr uint32_t ReqOpenVODIPlayChannel = 0x0A060005u;
constexpr uint32_t ReqKeepAlive = 0x0A7F0001u;

// Answers.
constexpr uint32_t AnsBypass = 0xAAF00000u;
constexpr uint32_t AnsLogin = 0xAA000001u;
constexpr uint32_t AnsJpegLogin = 0xAB010001u;
constexpr uint32_t AnsHwInfo = 0xAB000001u;
constexpr uint32_t AnsOSInfo = 0xAB000002u;
constexpr uint32_t AnsProtoVersion = 0xAB000003u;
constexpr uint32_t AnsDVRInfo = 0xAA07000Fu;
constexpr uint32_t AnsSystemStatus = 0xAAE00000u;
constexpr uint32_t AnsTransportedVideo = 0xAB020001u;
constexpr uint32_t AnsMonthlyRecord = 0xAA040006u;
constexpr uint32_t AnsDailyRecord = 0xAA040004u;
constexpr uint32_t AnsSSF = 0xAA020101u;
constexpr uint32_t AnsKeepAlive = 0xAA7F0001u;
constexpr uint32_t AnsSetPreset = 0xAB030005u;     // the class's own id
// Cannot be derived from ReqSetPreset, for which AnswerIdOf gives 0xAB030005; a lookup in the
// processor map needs this value.
constexpr uint32_t AnsSetPresetKey = 0xAA030205u;  // the id it is registered under
// Two answer classes are registered under this id and two under AnsGotoPreset; the map keeps the
// first of each, so their order in FillProcessorMap decides which class reads the body.
constexpr uint32_t AnsControlPTZ = 0xAA030201u;
constexpr uint32_t AnsGotoPreset = 0xAA030207u;
constexpr uint32_t AnsRelayStatus = 0xAA031000u;
constexpr uint32_t AnsNextVODFile = 0xAA060008u;
constexpr uint32_t AnsOpenJpegLiveChannel = 0xAB010003u;
constexpr uint32_t AnsOpenVODChannel = 0xAA000002u;
constexpr uint32_t AnsOpenVODIPlayChannel = 0xAA060005u;
constexpr uint32_t AnsCloseLiveChannel = 0xAB010004u;
constexpr uint32_t AnsCloseVODChannel = 0xAA090000u;
constexpr uint32_t AnsControlRelay = 0xAA031001u;
constexpr uint32_t AnsPauseVODChannel = 0xAA020008u;
}  // namespace PacketID

namespace Result {
// Success is 1 and plain failure 0, while the other codes are large non-zero values: compare with
// this constant, as a test for non-zero would take VG_ERR_WRONG_PSWD for success.
constexpr uint32_t VG_ERR_SUCCESS = 1;
constexpr uint32_t VG_ERR_FAILURE = 0;
// From here on the upper 16 bits group related codes, for example 0xF00A for the VOD ones. Each
// value must stay distinct, or the switch in ResultCodeName does not compile.
constexpr uint32_t VG_ERR_MEMORYFAIL = 0xF0000001u;
constexpr uint32_t VG_ERR_NOTREG_USER = 0xF0010001u;
constexpr uint32_t VG_ERR_ALREADY_USER = 0xF0010002u;
constexpr uint32_t VG_ERR_WRONG_PSWD = 0xF0010003u;
constexpr uint32_t VG_ERR_CHANG_PSWD = 0xF0010004u;
constexpr uint32_t VG_ERR_NOT_PERMIT = 0xF0020001u;
constexpr uint32_t VG_ERR_NOTAUT_FUNC = 0xF0020002u;
constexpr uint32_t VG_ERR_NOTAUT_CC = 0xF0020003u;
constexpr uint32_t VG_ERR_NOT_USE = 0xF0020004u;
constexpr uint32_t VG_ERR_NOT_CAMERA = 0xF0030001u;
constexpr uint32_t VG_ERR_NOT_RECORD = 0xF0030002u;
constexpr uint32_t VG_ERR_SKIP_DATA = 0xF0030003u;
constexpr uint32_t VG_ERR_VOD_NOFILE = 0xF00A0001u;
constexpr uint32_t VG_ERR_VOD_BADFILE = 0xF00A0002u;
constexpr uint32_t VG_ERR_VOD_BADHDR = 0xF00A0003u;
constexpr uint32_t VG_ERR_VOD_REC = 0xF00A0004u;
constexpr uint32_t VG_ERR_VOD_NOREC = 0xF00A0005u;
constexpr uint32_t VG_ERR_VOD_EOFRAME = 0xF00A0006u;
constexpr uint32_t VG_ERR_VOD_NODIR = 0xF00A0007u;
constexpr uint32_t VG_ERR_LOW_VERSION = 0xF00B0001u;
constexpr uint32_t VG_ERR_ALREADY_USED = 0xF00B0002u;
constexpr uint32_t VG_ERR_BEYOND_CHANNEL = 0xF00B0003u;
constexpr uint32_t VG_ERR_UNKNOWN_PID = 0xF00F0001u;
constexpr uint32_t VG_ERR_NOT_DATALINE = 0xF00F0002u;
constexpr uint32_t VG_ERR_INVALID_PARAM = 0xF00F0003u;
constexpr uint32_t VG_ERR_INTERNAL = 0xF00F00FFu;
constexpr uint32_t VG_ERR_UNKNOWN = 0xF00FFFFFu;
}  // namespace Result

// The system's name for a result code ("VG_ERR_..."); null for a code it has no name for.
const char* ResultCodeName(uint32_t code);

}  // namespace VrH
