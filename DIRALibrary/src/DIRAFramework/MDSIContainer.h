#pragma once

// Registry of live back-ends. A DIRA handle is a back-end's address and is
// valid exactly while it is registered here. The registry never owns the
// back-ends; its mutex is held only while a registration is looked up or
// changed, never while a back-end operation runs.
//
// Besides registration, the registry counts the calls running on each
// back-end, so that a release racing a call never deletes a back-end that a
// call still uses: the release waits for the calls of other threads to return,
// and when the releasing thread is itself inside a call on that back-end (a
// release from inside a report), the deletion falls to that outermost call as
// it returns.

#include <map>
#include <memory>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"
#include "basekit/ISingleton.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"

class CMDSIContainer : public ISingleton {
public:
    static CMDSIContainer* GetInstance();

    bool IsValid(unsigned long handle);
    // Registering a handle twice changes nothing.
    void Add(CMDSISuperClass* backEnd);
    // Unregisters the handle; true when it was registered.
    bool Remove(unsigned long handle);

    // Starts a call on a registered back-end and returns it; null when the
    // handle is not registered. Every non-null result is paired with EndCall.
    CMDSISuperClass* BeginCall(unsigned long handle);
    // Ends a call. Returns the back-end when it was retired and this was the
    // last call on it: the caller then deletes it.
    CMDSISuperClass* EndCall(unsigned long handle);

    // Unregisters the handle and waits until no other thread is inside a call
    // on it. Returns the back-end when the caller is to delete it now; null
    // when the handle was not registered, or when the calling thread is inside
    // a call on it (the deletion then falls to EndCall).
    CMDSISuperClass* Retire(unsigned long handle);

    CMDSIContainer();
    ~CMDSIContainer() override;

private:
    struct Entry {
        CMDSISuperClass* backEnd = nullptr;
        unsigned calls = 0;
        bool registered = false;
        bool deleteOnLastCall = false;
        std::unique_ptr<Condition> idle;  // signalled as calls end on a retired entry
    };

    Mutex _mutex;
    std::map<unsigned long, Entry> _registry GUARDED_BY(_mutex);

    static CMDSIContainer* _instance GUARDED_BY(_instanceMutex);
    static Mutex _instanceMutex;
};
