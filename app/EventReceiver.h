#pragma once

// What the root window forwards callback records to, and what a main view
// of the root window offers.

#include <QWidget>

#include "OpenApiSDK/APIObject/APICallbackItem.h"

namespace app {

// Called on the core thread that produced the record; the record is valid
// only during the call. Video frames come from the channel's decoder thread
// (live) or the thread that paces recorded frames, with that channel's decoder
// lock held: the picture buffer belongs to the decoder during the call and its
// next decode overwrites it. Every other record arrives with no lock held.
// So a receiver copies what it keeps (the pixels, never the picture pointer),
// makes every change to widgets on the main queue and returns promptly. It
// must not block or wait for the main thread, which may itself be waiting for
// that decoder lock in a client call; nor call, here, a client function that
// resets the decoders (opening a session, changing a channel selection): that
// waits for the lock this call holds.
class IEventReceiver {
public:
    virtual ~IEventReceiver() = default;
    virtual void setReceivedData(_APICallbackItem* item) = 0;
};

// A main view (live or search): a page of the root window's stack, shown
// one at a time. The stack owns it.
class MainViewController : public QWidget, public IEventReceiver {
public:
    explicit MainViewController(QWidget* parent) : QWidget(parent) {}
    // Begins: registers as a receiver and opens the view's session.
    virtual void StartUp() = 0;
    // Ends: closes the view's session and unregisters.
    virtual void ShutDown() = 0;
    // GUI thread, started or not: brings the controls in line with the root
    // window's connection state (no site: the disconnected screen). The root
    // window calls it when the view is shown and after every disconnection,
    // so that a disconnection the view did not hear of (it was hidden, or
    // not started yet) still lands in a disconnected screen.
    virtual void FollowConnectionState() = 0;
};

}  // namespace app
