/*
 * Ties a pthread mutex's lifetime to the object and forwards locking to it.
 */
#include "basekit/thread/Mutex.h"

Mutex::Mutex() { pthread_mutex_init(&_mutex, nullptr); }

Mutex::~Mutex() { pthread_mutex_destroy(&_mutex); }

void Mutex::lock() { pthread_mutex_lock(&_mutex); }

void Mutex::unlock() { pthread_mutex_unlock(&_mutex); }
