/*
 * Holds the factories and routes each creation to the one that serves the model id. Register fills
 * two structures: _apps, which owns the factories, and _appTable, which only points into them.
 */
#include "DIRALibrary/src/DIRAFramework/MDSIAppContainer.h"

#include <algorithm>

#include "basekit/logging/Log.h"

CMDSIAppContainer* CMDSIAppContainer::_instance = nullptr;
Mutex CMDSIAppContainer::_instanceMutex;

CMDSIAppContainer* CMDSIAppContainer::GetInstance() {
    LocalMutex lock(_instanceMutex);
    if (_instance == nullptr) {
        _instance = new CMDSIAppContainer();
    }
    return _instance;
}

CMDSIAppContainer::CMDSIAppContainer() = default;

CMDSIAppContainer::CMDSIAppContainer(std::initializer_list<CMDSIAppSuperClass*> factories) {
    // No lock is needed while no other thread can know the object. The list must hold no null,
    // since Register uses each pointer at once.
    for (CMDSIAppSuperClass* app : factories) {
        Register(app);
    }
}

CMDSIAppContainer::~CMDSIAppContainer() {
    // A factory must be registered only once, or it would be deleted twice here.
    for (CMDSIAppSuperClass* app : _apps) {
        delete app;
    }
}

void CMDSIAppContainer::Register(CMDSIAppSuperClass* app) {
    const unsigned count = app->GetSupportedModels(nullptr);
    if (count > 0) {
        // Room for every id the factory writes, though only the first
        // kMaxModelsPerFactory are registered.
        std::vector<int> ids(std::max(count, kMaxModelsPerFactory), 0);
        app->GetSupportedModels(ids.data());
        // With 40 ids the buffer holds 40 and the first 32 are registered; with 3 it holds 32 and
        // only 3 are read.
        for (unsigned i = 0; i < count && i < kMaxModelsPerFactory; ++i) {
            _appTable.emplace(static_cast<eDIRAModelID>(ids[i]), app);  // the first factory keeps an id
        }
    }
    // A factory that serves no id is kept too, so that it is still deleted.
    _apps.push_back(app);
}

void CMDSIAppContainer::AddFactory(CMDSIAppSuperClass* app) {
    if (app == nullptr) {
        return;
    }
    LocalMutex lock(_mutex);
    Register(app);
}

CMDSISuperClass* CMDSIAppContainer::Create(eDIRAModelID id) {
    LocalMutex lock(_mutex);
    auto it = _appTable.find(id);
    if (it == _appTable.end()) {
        return nullptr;
    }
    // The lock is held through the factory's work, which is what keeps creations one at a time.
    return it->second->CreateInstance(id);
}

void CMDSIAppContainer::Release(CMDSISuperClass* backEnd) {
    if (backEnd == nullptr) {
        debugTrace("%s - Handle value is NULL!", "Release");
        return;
    }
    backEnd->PrepareRelease();
    delete backEnd;
}
