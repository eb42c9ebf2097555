#pragma once

#include <cstdint>

#include "basekit/IUncopyable.h"

class IMemoryAccessor {
public:
    virtual ~IMemoryAccessor() = default;
    virtual bool IsNULL() const = 0;
    virtual uint8_t* Ptr() const = 0;
    virtual int32_t Size() const = 0;
    virtual void Free() = 0;
};

// Growable byte block. Alloc keeps the block when it is large enough, else
// replaces it with one of twice the size asked for (contents not kept).
// The owner frees it: the destructor does not.
class CDynamicMem : public IMemoryAccessor, public IUncopyable {
public:
    CDynamicMem() = default;
    ~CDynamicMem() override = default;

    bool IsNULL() const override { return _block == nullptr; }
    uint8_t* Ptr() const override { return _block; }
    int32_t Size() const override { return _size; }
    int32_t Capacity() const { return _capacity; }
    void Free() override;

    // False, with size and capacity 0, when n is negative or the block
    // cannot be allocated.
    bool Alloc(int64_t n);

private:
    int32_t _capacity = 0;
    int32_t _size = 0;
    uint8_t* _block = nullptr;
};

class CLocalDynamicMem : public CDynamicMem {
public:
    explicit CLocalDynamicMem(int32_t size) { Alloc(size); }
    ~CLocalDynamicMem() override { Free(); }
};
