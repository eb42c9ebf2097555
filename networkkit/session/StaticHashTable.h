#pragma once

// An int-to-int table of fixed size with open addressing; it never
// allocates after construction. Keys are never negative.
class StaticHashTable {
public:
    struct Node {
        bool empty = true;
        int key = 0;
        int value = 0;
    };

    explicit StaticHashTable(int maxNodes);
    ~StaticHashTable();

    StaticHashTable(const StaticHashTable&) = delete;
    StaticHashTable& operator=(const StaticHashTable&) = delete;

    void add(int key, int value);
    bool find(int key, int* value) const;
    void remove(int key);

    int tableSize() const { return _tableSize; }
    int nodeCount() const { return _nodeCount; }
    int hashFunc(int key) const;
    // The slot holding the key, -1 when it is not held.
    int indexOf(int key) const;
    // Slots visited by the last indexOf; for tests of the walk.
    int lastProbeCount() const { return _lastProbes; }

    static bool isPrimeNumber(int num);
    // 4p + 3 with p the smallest prime not below maxNodes.
    static int computeTableSize(int maxNodes);
    static int abs(int value) { return value < 0 ? -value : value; }

private:
    int _tableSize;
    int _maxNodes;
    int _nodeCount;
    Node* _nodes;
    mutable int _lastProbes;
};

// The two directions between a facade's channels and the handles its callers
// hold. No lock: the facade's mutex guards it.
class ChannelHandleMap {
public:
    static constexpr int INVALID_HANDLE = -1;

    explicit ChannelHandleMap(int maxCount);
    ~ChannelHandleMap();

    ChannelHandleMap(const ChannelHandleMap&) = delete;
    ChannelHandleMap& operator=(const ChannelHandleMap&) = delete;

    int findHandle(int channel) const;
    int findChannel(int handle) const;
    void add(int channel, int handle);
    void remove(int channel);
    int maxCount() const { return _maxCount; }

private:
    StaticHashTable _table;
    int _maxCount;
    int* _handles;
};
