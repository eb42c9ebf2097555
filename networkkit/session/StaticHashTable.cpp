/*
 * Maps int keys to int values in an array of fixed size with linear probing, and builds on it a
 * two-way map between channel numbers and handles. The channel side is a plain array indexed by
 * channel, the handle side a table lookup. Nothing here locks, and even a lookup writes the probe
 * count, so callers must serialise their access.
 */
#include "networkkit/session/StaticHashTable.h"

#include "basekit/Exception.h"

bool StaticHashTable::isPrimeNumber(int num) {
    BK_ASSERT(num > 0);
    if (num == 1) {
        return false;
    }
    for (int d = 2; d < num; ++d) {
        if (num % d == 0) {
            return false;
        }
    }
    return true;
}

int StaticHashTable::computeTableSize(int maxNodes) {
    int p = maxNodes;
    while (!isPrimeNumber(p)) {
        ++p;
    }
    // The prime is at least maxNodes, so the table keeps free slots and the probe in add comes to
    // an end. For 10 nodes the prime is 11 and the size 47.
    return 4 * p + 3;
}

StaticHashTable::StaticHashTable(int maxNodes)
    : _tableSize(computeTableSize(maxNodes)), _maxNodes(maxNodes), _nodeCount(0), _nodes(nullptr), _lastProbes(0) {
    BK_ASSERT(maxNodes > 0);
    _nodes = new Node[static_cast<unsigned>(_tableSize)];
}

StaticHashTable::~StaticHashTable() { delete[] _nodes; }

// The sign is dropped, so 5 and -5 start at the same slot; indexOf tells them apart by the stored
// key.
int StaticHashTable::hashFunc(int key) const { return abs(key) % _tableSize; }

// Does not look for the key first: adding it twice fills two slots, and a remove frees just one of
// them.
void StaticHashTable::add(int key, int value) {
    BK_ASSERT(_nodeCount < _maxNodes);
    int i = hashFunc(key);
    while (!_nodes[i].empty) {
        i = (i + 1) % _tableSize;
    }
    _nodes[i].empty = false;
    _nodes[i].key = key;
    _nodes[i].value = value;
    ++_nodeCount;
}

int StaticHashTable::indexOf(int key) const {
    const int start = hashFunc(key);
    int i = start;
    _lastProbes = 0;
    // A removal only empties its slot, so the walk goes on past empty slots.
    do {
        ++_lastProbes;
        if (!_nodes[i].empty && _nodes[i].key == key) {
            return i;
        }
        i = (i + 1) % _tableSize;
    } while (i != start);
    // A missing key costs a walk over the whole table.
    return -1;
}

bool StaticHashTable::find(int key, int* value) const {
    const int i = indexOf(key);
    if (i < 0) {
        return false;
    }
    *value = _nodes[i].value;
    return true;
}

void StaticHashTable::remove(int key) {
    const int i = indexOf(key);
    BK_ASSERT(i >= 0);
    _nodes[i].empty = true;
    --_nodeCount;
}

ChannelHandleMap::ChannelHandleMap(int maxCount) : _table(maxCount), _maxCount(maxCount), _handles(nullptr) {
    BK_ASSERT(maxCount > 0);
    _handles = new int[static_cast<unsigned>(maxCount)];
    for (int i = 0; i < maxCount; ++i) {
        _handles[i] = INVALID_HANDLE;
    }
}

ChannelHandleMap::~ChannelHandleMap() { delete[] _handles; }

int ChannelHandleMap::findHandle(int channel) const {
    BK_ASSERT(0 <= channel && channel < _maxCount);
    return _handles[channel];
}

int ChannelHandleMap::findChannel(int handle) const {
    int channel = -1;
    return _table.find(handle, &channel) ? channel : -1;
}

void ChannelHandleMap::add(int channel, int handle) {
    BK_ASSERT(0 <= channel && channel < _maxCount);
    BK_ASSERT(_handles[channel] == INVALID_HANDLE);
    _table.add(handle, channel);
    _handles[channel] = handle;
}

void ChannelHandleMap::remove(int channel) {
    BK_ASSERT(0 <= channel && channel < _maxCount);
    BK_ASSERT(_handles[channel] != INVALID_HANDLE);
    // The table entry goes first, while the array still holds the handle needed to find it.
    _table.remove(_handles[channel]);
    _handles[channel] = INVALID_HANDLE;
}
