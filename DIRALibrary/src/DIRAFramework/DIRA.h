#pragma once

// The flat, handle-based entry point of the DVR access core. Every function
// that takes a handle first checks that it is registered: an unregistered
// handle (0 included) makes a function answer 300, nothing or false and
// reach no back-end.
//
// Calling order the back-ends rely on:
//  1. DIRA_CREATE with the site's model id;
//  2. DIRA_REGISTER_LISTENER (listener id 0 and the four listeners) before any other call;
//  3. DIRA_CONNECT, then wait for mainSessionConnectResult;
//  4. DIRA_OPEN_SESSION per session, then wait for its connect result;
//  5. live, PTZ, relay, search and playback calls on the open sessions;
//  6. DIRA_CLOSE_SESSION as needed, DIRA_CLOSE, then DIRA_RELEASE.
//
// The functions that choose channels take them as mask words (word n holds
// channels 32 n to 32 n + 31), turned into a ChannelSelection by
// ChannelSelection::FromWords before the back-end sees them; the client layer
// calls the overloads that take the selection itself. DIRA_PLAY_FORWARD and
// DIRA_PLAY_BACKWARD take the play value (how fast, no direction), made into
// a DiraPlaySpeed for the back-end's PlayForward or PlayBackward; the client
// layer's play commands call them. A play is answered by its frames, and by
// a pause report when it cannot start or go on.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/ChannelSelection.h"
#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/MDSIListener.h"
#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"

DIRAHandle DIRA_CREATE(eDIRAModelID id);
void DIRA_RELEASE(DIRAHandle handle);
eDIRAReturn DIRA_CONNECT(DIRAHandle handle, const char* host, int port, const char* user, const char* password);
void DIRA_CLOSE(DIRAHandle handle);
eDIRAReturn DIRA_QUERY_CONNECTION_INFO(DIRAHandle handle, sDIRAConnectionInfo* out);
// Why the back-end's last connect or session open failed.
eDIRAReturn DIRA_QUERY_CONNECT_FAILURE(DIRAHandle handle, sDIRAConnectFailure* out);
void DIRA_REGISTER_LISTENER(DIRAHandle handle, int listenerId, IMDSIListener* listener, ILiveListener* liveListener,
                            IPlaybackListener* playbackListener, ISetupListener* setupListener);
eDIRAReturn DIRA_OPEN_SESSION(DIRAHandle handle, unsigned sessionType, unsigned option);
eDIRAReturn DIRA_CLOSE_SESSION(DIRAHandle handle, unsigned sessionType);
eDIRAReturn DIRA_LIVE_CHANNEL_MASK(DIRAHandle handle, eDIRAStreamType type, const unsigned* masks, int maskCount,
                                   int streamOption);
eDIRAReturn DIRA_LIVE_CHANNEL_MASK(DIRAHandle handle, eDIRAStreamType type, const ChannelSelection& channels,
                                   int streamOption);
void DIRA_STOP_LIVE(DIRAHandle handle);

// Polling event queue; no part of the system produces events.
eDIRAReturn DIRA_GET_EVENT(void** out);
void DIRA_POP_EVENT();

// The speed is clamped to 0.0-1.0.
eDIRAReturn DIRA_CONTROL_PTZ(DIRAHandle handle, unsigned channel, eMDSIPTZ action, float speed);
eDIRAReturn DIRA_CONTROL_PRESET(DIRAHandle handle, unsigned channel, eDIRAPreset action, unsigned preset);
eDIRAReturn DIRA_CONTROL_RELAY(DIRAHandle handle, unsigned relay, bool on);
// The speed is passed on unclamped.
eDIRAReturn DIRA_CONTROL_ZOOM(DIRAHandle handle, unsigned channel, bool zoomIn, float speed);
eDIRAReturn DIRA_REQUEST_RECORDDAY(DIRAHandle handle, unsigned year, unsigned month);
eDIRAReturn DIRA_REQUEST_RECORDMINUTE(DIRAHandle handle, unsigned year, unsigned month, unsigned day);
void REQUEST_EVENT_LIST(DIRAHandle handle, _DIRA_SYSTEMTIME day, unsigned channelMask, unsigned eventTypes,
                        unsigned maxCount);
void REQUEST_EVENT_LIST_CONTINUE(DIRAHandle handle, unsigned value, bool flag);
void JUMP_TO_EVENT(DIRAHandle handle, DIRA_MediaPosition position, unsigned channelMask);
void REQUEST_SECTION_COUNT(DIRAHandle handle, unsigned channelMask, _DIRA_SYSTEMTIME day);
eDIRAReturn DIRA_REQUEST_EVENT_CALENDAR(DIRAHandle handle);
// StartSearch with mode 0; reserved and speed are not passed on.
eDIRAReturn DIRA_START_SEARCH(DIRAHandle handle, const unsigned* masks, unsigned maskCount, _DIRA_SYSTEMTIME time,
                              int reserved, double speed);
eDIRAReturn DIRA_START_SEARCH(DIRAHandle handle, const ChannelSelection& channels, _DIRA_SYSTEMTIME time, int reserved,
                              double speed);
void DIRA_SET_SEARCH_CHANNEL(DIRAHandle handle, eDIRAStreamType type, const unsigned* masks, int maskCount);
void DIRA_SET_SEARCH_CHANNEL(DIRAHandle handle, eDIRAStreamType type, const ChannelSelection& channels);
// Clamped to -1.0-1.0 and truncated toward zero: the back-end gets -1, 0 or 1.
void DIRA_SET_SEARCH_SPEED(DIRAHandle handle, double speed);
void DIRA_STOP_SEARCH(DIRAHandle handle);
bool DIRA_REQUEST_HD_VIDEO(DIRAHandle handle, bool on);

const char* DIRA_GET_MODEL_NAME(eDIRAModelID id);
const wchar_t* DIRA_GET_MODEL_NAME_W(eDIRAModelID id);
eDIRAModelID DIRA_GET_MODEL_ID(const char* name);
eDIRAModelID DIRA_GET_MODEL_ID_W(const wchar_t* name);

void DIRA_SEARCH_JUMP(DIRAHandle handle, const unsigned* masks, unsigned maskCount, _DIRA_SYSTEMTIME time,
                      unsigned mode);
void DIRA_SEARCH_JUMP(DIRAHandle handle, const ChannelSelection& channels, _DIRA_SYSTEMTIME time, unsigned mode);
void DIRA_SEARCH_PAUSE(DIRAHandle handle);
void DIRA_PLAY_FORWARD(DIRAHandle handle, unsigned speed);
void DIRA_PLAY_BACKWARD(DIRAHandle handle, unsigned speed);
void DIRA_STEP_FORWARD(DIRAHandle handle);
void DIRA_STEP_BACKWARD(DIRAHandle handle);
void DIRA_SETUP_CLICKED(DIRAHandle handle, unsigned x, unsigned y);
void DIRA_SET_SEARCH_NO_DELAY(DIRAHandle handle, bool on);
void DIRA_EXIT_SETUP_SESSION(DIRAHandle handle);
