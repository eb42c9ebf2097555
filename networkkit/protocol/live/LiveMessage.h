#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "basekit/BitMask32.h"
#include "basekit/DateTime.h"
#include "basekit/Interval.h"
#include "basekit/Time.h"
#include "mediakit/MediaFrame.h"
#include "mediakit/codec/CodecInfo.h"
#include "networkkit/protocol/NetStruct.h"

// Bodies of the live connection's messages. Received bodies are read by the
// live analyzer after it has read the kind byte; every writer writes its own
// kind byte first. Readers check every field against what was received and
// raise MalformedBodyException for a body that breaks the layout.

enum LiveMessageType : int {
    LIVE_MESSAGE_MEDIA_FRAME = 0x101,
    LIVE_MESSAGE_CAMERA_INFO = 0x102,
    LIVE_MESSAGE_VIDEO_CHANNEL_MASK = 0x103,
    LIVE_MESSAGE_PTZ_COMMAND = 0x104,
    LIVE_MESSAGE_MEDIA_CAPABILITY = 0x105,
    LIVE_MESSAGE_EVENT_INFO = 0x106,
    LIVE_MESSAGE_ALARM_COMMAND = 0x107,
    LIVE_MESSAGE_AUDIO_CHANNEL_MASK = 0x10B,
    LIVE_MESSAGE_VOICE_COMMAND = 0x10C,
    LIVE_MESSAGE_QUERY = 0x111,
    LIVE_MESSAGE_QUERY_RESULT = 0x112,
    LIVE_MESSAGE_MOTION_ZONE_COMMAND = 0x113,
    LIVE_MESSAGE_PRIVACY_ZONE_COMMAND = 0x116,
};

constexpr int MAX_LIVE_CAMERA_COUNT = 16;
constexpr int MAX_LIVE_TITLE_LENGTH = 32;
constexpr int MAX_LIVE_PTZ_MODEL_NAME_LENGTH = 32;
constexpr int MAX_LIVE_PTZ_PRESET_COUNT = 16;
constexpr int MAX_LIVE_PTZ_PRESET_NAME_LENGTH = 16;
constexpr int MAX_LIVE_ALARM_COUNT = 16;
constexpr int MAX_LIVE_ALARM_NAME_LENGTH = 32;
constexpr int MAX_VOICE_DATA_SIZE = 2048;
constexpr int MOTION_ZONE_GRID_SIZE = 64000;
constexpr int MAX_PRIVACY_ZONE_COUNT = 255;

// Reads a received frame (the live one after the 8-byte header, the
// recorded one after its display flag and position) into frame: the 64-byte
// header, then data pointing at the bytes behind it, not copied. False, with
// the reason in *why, for a frame that cannot be handed on: a type other
// than video or audio, an empty channel mask, a video frame for more than one
// channel, or media and option sizes that do not fit the bytes received.
bool readMediaFrame(ByteBuffer* body, MediaFrame* frame, const char** why);

// A body whose first byte names its kind; the kind is fixed at construction.
template <int HighestKind>
class KindStruct : public INetStruct {
public:
    // The kind of a received kind byte; 0 when there is none of that number.
    static int parseKind(int byte) { return byte >= 1 && byte <= HighestKind ? byte : 0; }
    int kind() const { return _kind; }

protected:
    explicit KindStruct(int kind) : _kind(kind) {}
    void writeKind(ByteBuffer* buffer) const { buffer->put(static_cast<char>(_kind)); }

private:
    int _kind;
};

// ------------------------------------------------------------ camera (0x102)

class ICameraInfo : public KindStruct<7> {
public:
    enum InfoID : int {
        NONE = 0,
        CAMERA_INFO = 1,
        TITLE = 2,
        STATUS = 3,
        COVERT = 4,
        PTZ_AVAILABLE = 5,
        AUDIO_AVAILABLE = 6,
        COLOR = 7,
    };
    static InfoID parseInfoID(int byte) { return static_cast<InfoID>(parseKind(byte)); }
    InfoID infoID() const { return static_cast<InfoID>(kind()); }

protected:
    explicit ICameraInfo(InfoID id) : KindStruct(id) {}
};

// The whole camera table. The PTZ parameters and model names are optional
// on the wire; absent parameters read as 0xFFFFFFFF.
class CameraInfo : public ICameraInfo {
public:
    CameraInfo();
    CameraInfo(const CameraInfo& other) = default;
    CameraInfo& operator=(const CameraInfo& other) = default;

    int count;
    char titles[MAX_LIVE_CAMERA_COUNT][MAX_LIVE_TITLE_LENGTH + 1];
    int status[MAX_LIVE_CAMERA_COUNT];
    int covert[MAX_LIVE_CAMERA_COUNT];
    bool ptzAvailable[MAX_LIVE_CAMERA_COUNT];
    bool audioAvailable[MAX_LIVE_CAMERA_COUNT];
    uint8_t colors[MAX_LIVE_CAMERA_COUNT][4];
    uint32_t ptzParam1[MAX_LIVE_CAMERA_COUNT];
    uint32_t ptzParam2[MAX_LIVE_CAMERA_COUNT];
    char ptzModelNames[MAX_LIVE_CAMERA_COUNT][MAX_LIVE_PTZ_MODEL_NAME_LENGTH + 1];

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class CameraTitleInfo : public ICameraInfo {
public:
    CameraTitleInfo();
    int camera;
    char title[MAX_LIVE_TITLE_LENGTH + 1];

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

// Kinds 3 and 4: one camera and one signed byte.
class CameraByteInfo : public ICameraInfo {
public:
    int camera = 0;
    int value = 0;

protected:
    explicit CameraByteInfo(InfoID id) : ICameraInfo(id) {}
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class CameraStatusInfo : public CameraByteInfo {
public:
    CameraStatusInfo() : CameraByteInfo(STATUS) {}
};

class CameraCovertInfo : public CameraByteInfo {
public:
    CameraCovertInfo() : CameraByteInfo(COVERT) {}
};

class CameraPtzAvailableInfo : public ICameraInfo {
public:
    CameraPtzAvailableInfo();
    int camera;
    bool available;
    uint32_t param1;
    uint32_t param2;
    char modelName[MAX_LIVE_PTZ_MODEL_NAME_LENGTH + 1];

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class CameraAudioAvailableInfo : public ICameraInfo {
public:
    CameraAudioAvailableInfo() : ICameraInfo(AUDIO_AVAILABLE) {}
    int camera = 0;
    bool available = false;

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class CameraColorInfo : public ICameraInfo {
public:
    CameraColorInfo() : ICameraInfo(COLOR) {}
    int camera = 0;
    uint8_t color[4] = {0, 0, 0, 0};

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

// ------------------------------------------------------------- event (0x106)

class INetEventInfo : public KindStruct<7> {
public:
    enum EventInfoID : int {
        NONE = 0,
        EVENT_INFO = 1,
        MOTION = 2,
        SENSOR = 3,
        TEXT_IN = 4,
        SYSTEM = 5,
        UNDEFINED_6 = 6,
        IGNORED = 7,
    };
    static EventInfoID parseEventInfoID(int byte) { return static_cast<EventInfoID>(parseKind(byte)); }
    EventInfoID eventInfoID() const { return static_cast<EventInfoID>(kind()); }

protected:
    explicit INetEventInfo(EventInfoID id) : KindStruct(id) {}
};

// Kinds 2 to 4: four uninterpreted bytes, the channel mask of the state and
// the time; a body without the time keeps the local receive time.
class ChannelEventInfo : public INetEventInfo {
public:
    uint8_t fields[4] = {0, 0, 0, 0};
    BitMask32 mask;
    DateTime dateTime;

protected:
    explicit ChannelEventInfo(EventInfoID id);
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class MotionEventInfo : public ChannelEventInfo {
public:
    MotionEventInfo() : ChannelEventInfo(MOTION) {}
};

class SensorEventInfo : public ChannelEventInfo {
public:
    SensorEventInfo() : ChannelEventInfo(SENSOR) {}
};

class TextInEventInfo : public ChannelEventInfo {
public:
    TextInEventInfo() : ChannelEventInfo(TEXT_IN) {}
};

class SystemEventInfo : public INetEventInfo {
public:
    SystemEventInfo();
    bool flags[8];
    DateTime dateTime;

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class EventInfo : public INetEventInfo {
public:
    EventInfo() : INetEventInfo(EVENT_INFO) {}
    MotionEventInfo motion;
    SensorEventInfo sensor;
    TextInEventInfo textIn;
    SystemEventInfo system;

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

// --------------------------------------------------------------- PTZ (0x104)

class ICameraPtzCommand : public KindStruct<5> {
public:
    enum PtzCommandID : int { NONE = 0, PTZ = 1, PRESET = 3, PRESET_LIST = 4 };
    static PtzCommandID parsePtzCommandID(int byte) { return static_cast<PtzCommandID>(parseKind(byte)); }
    PtzCommandID ptzCommandID() const { return static_cast<PtzCommandID>(kind()); }

protected:
    explicit ICameraPtzCommand(PtzCommandID id) : KindStruct(id) {}
};

class CameraPtzCommand : public ICameraPtzCommand {
public:
    enum Action : int { START = 1, STOP = 2 };
    CameraPtzCommand(int channel = 0, int function = 0, int action = START, int speed = 0);
    int channel;
    int function;  // 0 up-left ... 13 iris close
    int action;
    int speed;

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class CameraPtzPresetCommand : public ICameraPtzCommand {
public:
    CameraPtzPresetCommand(int channel = 0, int action = 0, int preset = 0);
    int channel;
    int action;  // the name travels with actions 0 and 1 only
    int preset;
    char name[MAX_LIVE_PTZ_PRESET_NAME_LENGTH + 1];

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class CameraPtzPresetListCommand : public ICameraPtzCommand {
public:
    CameraPtzPresetListCommand();
    int camera;
    int count;
    char names[MAX_LIVE_PTZ_PRESET_COUNT][MAX_LIVE_PTZ_PRESET_NAME_LENGTH + 1];

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

// ---------------------------------------------------- media capability (0x105)

// The capability body is written as the caller built it; its layout is the
// DVR's and nothing in the client interprets it.
class MediaCapability : public INetStruct {
public:
    std::string body;

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

// ------------------------------------------------------------- relay (0x107)

class IAlarmCommand : public KindStruct<2> {
public:
    enum AlarmCommandID : int { NONE = 0, ALARM = 1, ALARM_LIST = 2 };
    static AlarmCommandID parseAlarmCommandID(int byte) { return static_cast<AlarmCommandID>(parseKind(byte)); }
    AlarmCommandID alarmCommandID() const { return static_cast<AlarmCommandID>(kind()); }

protected:
    explicit IAlarmCommand(AlarmCommandID id) : KindStruct(id) {}
};

class AlarmCommand : public IAlarmCommand {
public:
    AlarmCommand();
    AlarmCommand(int relay, bool on);
    int relay;
    bool flag1;
    bool on;
    bool flag3;
    char name[MAX_LIVE_ALARM_NAME_LENGTH + 1];

    // The body without the kind byte.
    void readBody(ByteBuffer* buffer);

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class AlarmListCommand : public IAlarmCommand {
public:
    AlarmListCommand() : IAlarmCommand(ALARM_LIST), count(0) {}
    int count;
    AlarmCommand alarms[MAX_LIVE_ALARM_COUNT];
    AlarmCommand further;

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

// ------------------------------------------------------------- voice (0x10C)

class IVoiceCommand : public KindStruct<5> {
public:
    enum CommandID : int { NONE = 0, VOICE_1 = 1, VOICE_2 = 2, VOICE_DATA = 3, VOICE_READY = 4, VOICE_STOPPED = 5 };
    static CommandID parseCommandID(int byte) { return static_cast<CommandID>(parseKind(byte)); }
    CommandID commandID() const { return static_cast<CommandID>(kind()); }

protected:
    explicit IVoiceCommand(CommandID id) : KindStruct(id) {}
};

// Encoded voice; the data is the caller's (not owned). A reader needs an area
// of MAX_VOICE_DATA_SIZE bytes.
class VoiceData : public IVoiceCommand {
public:
    VoiceData(short length, unsigned char* data) : IVoiceCommand(VOICE_DATA), length(length), data(data) {}
    short length;
    unsigned char* data;

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class VoiceReadyCommand : public IVoiceCommand {
public:
    VoiceReadyCommand() : IVoiceCommand(VOICE_READY) {}
    uint8_t fields[4] = {0, 0, 0, 0};
    uint32_t value = 0;
    CodecInfo codec;

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class VoiceStoppedCommand : public IVoiceCommand {
public:
    VoiceStoppedCommand() : IVoiceCommand(VOICE_STOPPED) {}
    uint8_t fields[4] = {0, 0, 0, 0};

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

// ------------------------------------------------------ queries (0x111/0x112)

enum LiveQueryType : uint32_t {
    LIVE_QUERY_EVENT_LIST = 0,
    LIVE_QUERY_RECORDING_INTERVAL = 1,
    LIVE_QUERY_STORAGE_SPACE = 2,
    LIVE_QUERY_TIME_ZONE = 3,
    LIVE_QUERY_REBOOT_TIME = 4,
};

typedef uint32_t LiveQueryResultCode;

class LiveQueryResult {
public:
    LiveQueryResult(LiveQueryResultCode code, LiveQueryType type, int count)
        : resultCode(code), queryType(type), itemCount(count) {}
    LiveQueryResult(LiveQueryResultCode code, LiveQueryType type, const Interval& interval, int count)
        : resultCode(code), queryType(type), interval(interval), itemCount(count) {}
    virtual ~LiveQueryResult() = default;
    LiveQueryResult(const LiveQueryResult&) = default;
    LiveQueryResult& operator=(const LiveQueryResult&) = default;

    // After code and type: interval, channel mask, item count, then the
    // body of the type. Returns the bytes consumed.
    int readFrom(ByteBuffer* buffer);

    LiveQueryResultCode resultCode;
    LiveQueryType queryType;
    Interval interval;
    BitMask32 channelMask;
    int itemCount;

protected:
    virtual void implReadFrom(ByteBuffer* buffer) = 0;
    virtual void implWriteTo(ByteBuffer* buffer) const = 0;
};

class EventListLiveQueryResult : public LiveQueryResult {
public:
    struct Item {
        uint32_t value1 = 0;
        uint32_t value2 = 0;
        DateTime dateTime;
    };
    EventListLiveQueryResult() : LiveQueryResult(0, LIVE_QUERY_EVENT_LIST, 0) {}
    std::list<Item> items;

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class RecordingIntervalLiveQueryResult : public LiveQueryResult {
public:
    RecordingIntervalLiveQueryResult() : LiveQueryResult(0, LIVE_QUERY_RECORDING_INTERVAL, 0) {}
    Interval recorded;

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class StorageSpaceLiveQueryResult : public LiveQueryResult {
public:
    StorageSpaceLiveQueryResult() : LiveQueryResult(0, LIVE_QUERY_STORAGE_SPACE, 0) {}
    int64_t first = 0;
    int64_t second = 0;

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class TimeZoneLiveQueryResult : public LiveQueryResult {
public:
    TimeZoneLiveQueryResult() : LiveQueryResult(0, LIVE_QUERY_TIME_ZONE, 0) {}
    int32_t offset = 0;
    bool flag = false;
    uint8_t startFields[3] = {0, 0, 0};
    Time startTime;
    uint8_t endFields[3] = {0, 0, 0};
    Time endTime;

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class RebootTimeLiveQueryResult : public LiveQueryResult {
public:
    RebootTimeLiveQueryResult() : LiveQueryResult(0, LIVE_QUERY_REBOOT_TIME, 0) {}
    DateTime rebootTime;

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class ErrorLiveQueryResult : public LiveQueryResult {
public:
    ErrorLiveQueryResult(LiveQueryResultCode code, LiveQueryType type, const Interval& interval)
        : LiveQueryResult(code, type, interval, 0) {}

protected:
    void implReadFrom(ByteBuffer*) override {}
    void implWriteTo(ByteBuffer*) const override {}
};

// ---------------------------------------------------- zones (0x113, 0x116)

class IMotionZoneCommand : public KindStruct<3> {
public:
    enum CommandID : int { NONE = 0, ZONE_INFO = 3 };
    static CommandID parseCommandID(int byte) { return static_cast<CommandID>(parseKind(byte)); }

protected:
    explicit IMotionZoneCommand(int id) : KindStruct(id) {}
};

// The grid lives in the owner's area of gridCapacity bytes; a grid that does
// not fit is malformed.
class MotionZoneInfoCommand : public IMotionZoneCommand {
public:
    MotionZoneInfoCommand(uint8_t* grid, int gridCapacity)
        : IMotionZoneCommand(ZONE_INFO), grid(grid), gridCapacity(gridCapacity) {}
    uint8_t fields[4] = {0, 0, 0, 0};
    int16_t values[4] = {0, 0, 0, 0};  // the third and fourth are the grid's dimensions
    uint8_t* grid;
    int gridCapacity;
    int gridSize() const;

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};

class IPrivacyZoneCommand : public KindStruct<3> {
public:
    enum CommandID : int { NONE = 0, ZONE_INFO = 3 };
    static CommandID parseCommandID(int byte) { return static_cast<CommandID>(parseKind(byte)); }

protected:
    explicit IPrivacyZoneCommand(int id) : KindStruct(id) {}
};

class PrivacyZoneInfoCommand : public IPrivacyZoneCommand {
public:
    PrivacyZoneInfoCommand() : IPrivacyZoneCommand(ZONE_INFO) {}
    uint8_t fields[4] = {0, 0, 0, 0};
    int16_t values[2] = {0, 0};
    int count = 0;
    int16_t rect1[256] = {};
    int16_t rect2[256] = {};
    int16_t rect3[256] = {};
    int16_t rect4[256] = {};

protected:
    void implReadFrom(ByteBuffer* buffer) override;
    void implWriteTo(ByteBuffer* buffer) const override;
};
