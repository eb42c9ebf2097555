#pragma once

#include "basekit/Exception.h"

// A fixed-capacity FIFO ring of items of one type. No lock: the owner
// serialises every call.
template <typename T>
class CircularQueue {
public:
    explicit CircularQueue(int maxItemCount) : capacity_(0), count_(0), front_(0), rear_(0), items_(nullptr) {
        BK_ASSERT(maxItemCount >= 0);
        capacity_ = maxItemCount;
        if (maxItemCount > 0) {
            items_ = new T[static_cast<unsigned>(maxItemCount)];
        }
    }

    ~CircularQueue() { delete[] items_; }

    CircularQueue(const CircularQueue&) = delete;
    CircularQueue& operator=(const CircularQueue&) = delete;

    void push(const T& item) {
        BK_ASSERT(isFull() == false);
        items_[rear_] = item;
        rear_ = (rear_ + 1) % capacity_;
        ++count_;
    }

    // The slot keeps its old value until it is written again.
    void pop() {
        BK_ASSERT(isEmpty() == false);
        front_ = (front_ + 1) % capacity_;
        --count_;
    }

    T& front() {
        BK_ASSERT(count_ > 0);
        return items_[front_];
    }

    // index 0 is the oldest item.
    T& itemAt(int index) {
        BK_ASSERT(0 <= index && index < count_);
        return items_[(front_ + index) % capacity_];
    }

    bool isFull() const { return count_ == capacity_; }
    bool isEmpty() const { return count_ == 0; }
    int count() const { return count_; }

    // The items are left as they are.
    void clear() {
        count_ = 0;
        front_ = 0;
        rear_ = 0;
    }

private:
    int capacity_;
    int count_;
    int front_;
    int rear_;
    T* items_;
};
