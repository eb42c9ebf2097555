#pragma once

// The client function set: the one way the windows drive the core. Every
// function except OpenApi_Create, OpenApi_Destroy and OpenApi_GetVersion
// returns 0 whatever became of the request; outcomes arrive only as records
// through the registered callback.
//
// OpenApi_Create makes the process's one client object and starts its
// threads; a second call while it runs does nothing. OpenApi_Destroy stops
// every thread the client started; after it every other function does
// nothing until OpenApi_Create starts the object again.
//
// Video channel selections, OpenApi_OpenLive and OpenApi_OpenSearch reset the
// frame decoders and must not be called from inside the callback. Nor must
// the play commands: they wait for a pause report on its way to the callback.
//
// How a play travels: the search view finds its command code from its play
// state and speed step and calls OpenApi_PlayCommand (or
// OpenApi_PlayCommandListed). The client object turns the code, once, into a
// pause, a step, or a play forward or backward at the DIRA play value (no
// direction: the operation has it), which the site agent queues as
// CmdPlayForward or CmdPlayBackward; that command calls DIRA_PLAY_FORWARD or
// DIRA_PLAY_BACKWARD, and the back-end's PlayForward or PlayBackward turns
// the value into its wire's fields.
//
// How the reports travel: the back-end reports each session's connect and
// end to the site agent, which passes them on in the order they came, one at
// a time, as the client object's twelve named session operations
// (mainSessionConnected ... setupSessionDisconnected); a data stream's close
// goes the same way, so each connection ends in one final record. Data
// reports go from the three client managers to the client object's other
// faces. Each becomes a record through the callback, on the reporting thread.

#include <functional>

#include "DIRALibrary/src/DIRAFramework/ChannelSelection.h"
#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "OpenApiSDK/APIObject/APICallbackItem.h"

void OpenApi_Create();
void OpenApi_Destroy();
const char* OpenApi_GetVersion();
int OpenApi_SetCallback(OpenApiCallbackFunc callback, void* context);
int OpenApi_Connect(int modelId, const char* host, int port, const char* user, const char* password);
int OpenApi_Disconnect();
// mode 1 asks the back-end for its first stream choice, anything else for the other.
int OpenApi_OpenLive(int mode);
// bank 0: channels 0-31; any other bank: channels 32-63.
int OpenApi_SetChannelMask(int bank, unsigned mask, int streamFlag);
int OpenApi_SetAudioChannelMask(int bank, unsigned mask);
int OpenApi_CloseLive();
int OpenApi_OpenSearch();
int OpenApi_SetSearchMask(int bank, unsigned mask);
// The whole live or search selection in one call, as the channels themselves
// (C++ callers). A view that changes channels sends this, so the back-end
// never sees a selection half changed (one word already new, another still
// old).
int OpenApi_SetChannelSelection(const ChannelSelection& channels, int streamFlag);
int OpenApi_SetSearchSelection(const ChannelSelection& channels);
int OpenApi_SearchJump(int year, int month, int day, int hour, int minute, int second);
// command: a code of PlayCommand.h (0 pause; 1 to 14 play forward and
// backward at 1 to 64 times the recording's pace; 15/16 step forward and
// backward), turned into the play, pause or step once, in the client object.
// The second argument is not read.
int OpenApi_PlayCommand(unsigned command, void* unused);
// The same (C++ callers), and `listed` runs once on this thread: when the
// command is listed for the back-end, at the moment that orders it against
// the pause reports (each is heard whole before it or after it; one older
// than the command that comes after it is dropped), or at once when the
// command is not listed. A window that drops the pause reports it took up
// to `listed` never hears one older than its play.
int OpenApi_PlayCommandListed(unsigned command, const std::function<void()>& listed);
// `done` runs once (C++ callers), once every search command asked for before
// this call (a pause, a jump, a play, a channel change) has been carried out:
// on the client's search worker, or at once on this thread when no worker
// runs. Nothing of a play that a pause, jump or play ended comes after that
// command returned, so a window that drops its pictures until then shows
// none of it.
int OpenApi_AfterSearchCommands(const std::function<void()>& done);
int OpenApi_PTZControl(int command, int channel);
int OpenApi_PresetControl(int action, unsigned preset, int channel);
int OpenApi_RelayControl(int relay, bool on);
int OpenApi_RequestRecordDay(int year, int month);
int OpenApi_RequestRecordMinute(int year, int month, int day);
int OpenApi_RequestEventCalendar();
int OpenApi_RequestEventList(_DIRA_SYSTEMTIME from, unsigned mask1, unsigned mask2, int count);
int OpenApi_EventListContinue(int value, bool flag);
int OpenApi_CloseSearch();
int OpenApi_OpenSetup();
int OpenApi_ExitSetup();
int OpenApi_SetupClicked(int x, int y);
