#pragma once

// Maps model ids to the factories registered with it (the first factory
// registered for an id serves it), and creates and deletes back-ends on
// request. It knows no family: the families are registered from above.

#include <initializer_list>
#include <map>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/MDSIAppSuperClass.h"
#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"
#include "basekit/ISingleton.h"
#include "basekit/thread/Mutex.h"

class CMDSIAppContainer : public ISingleton {
public:
    static CMDSIAppContainer* GetInstance();

    // Empty until factories are added.
    CMDSIAppContainer();
    // Registers the given factories in order and takes ownership of them.
    explicit CMDSIAppContainer(std::initializer_list<CMDSIAppSuperClass*> factories);
    ~CMDSIAppContainer() override;

    // A new back-end stamped with its factory's code; null when no factory
    // serves the id or the factory gives none. Back-ends are created one at a
    // time.
    CMDSISuperClass* Create(eDIRAModelID id);
    // Deletes a back-end; takes no lock.
    void Release(CMDSISuperClass* backEnd);

    // Adds a factory after those already registered and takes ownership of
    // it; it serves only ids that no earlier factory serves.
    void AddFactory(CMDSIAppSuperClass* app);

    // At most this many ids of one factory are registered.
    static constexpr unsigned kMaxModelsPerFactory = 32;

private:
    void Register(CMDSIAppSuperClass* app) REQUIRES(_mutex);

    Mutex _mutex;
    std::vector<CMDSIAppSuperClass*> _apps GUARDED_BY(_mutex);
    std::map<eDIRAModelID, CMDSIAppSuperClass*> _appTable GUARDED_BY(_mutex);

    static CMDSIAppContainer* _instance GUARDED_BY(_instanceMutex);
    static Mutex _instanceMutex;
};
