#pragma once

#include <vector>

#include "basekit/thread/Mutex.h"

// Base of the process-wide service objects. The constructor hands the new
// object to the one process-wide SingletonDestroyer, which deletes every
// registered singleton at normal process exit, the last registered first.
//
// Access pattern of a singleton class: a class-static pointer and a
// class-static Mutex; the accessor creates the instance with new under that
// mutex when the pointer is null. The pointer is never reset.
class ISingleton {
public:
    class SingletonDestroyer {
    public:
        SingletonDestroyer() = default;
        ~SingletonDestroyer();

        // Inserts the singleton at the front of the list.
        void add(ISingleton* singleton);

        SingletonDestroyer(const SingletonDestroyer&) = delete;
        SingletonDestroyer& operator=(const SingletonDestroyer&) = delete;

    private:
        // Two different singletons may be created for the first time on two
        // threads at once, so the list is guarded.
        Mutex _mutex;
        std::vector<ISingleton*>* _singletons GUARDED_BY(_mutex) = nullptr;  // registration order
    };

    ISingleton();
    virtual ~ISingleton() = default;

    ISingleton(const ISingleton&) = delete;
    ISingleton& operator=(const ISingleton&) = delete;

private:
    static SingletonDestroyer& destroyer();
};
