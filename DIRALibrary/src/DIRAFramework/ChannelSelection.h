#pragma once

// The channels chosen for live video or audio, or for a playback, in one form
// from the page the windows show through the client layer into each back-end:
// a set of channel numbers from 0, as many as a site description holds.
//
// Only where a function set or a wire fixes mask words is a selection turned
// into them, or made from them, each by one named function: Word where a DVR
// family's request is built, FromWords and WithWord where the client
// functions and the DIRA function set take words. Word n holds channels 32 n to
// 32 n + 31, channel 32 n + k in bit k. The words always go whole, so that no
// one sees a selection half changed (one word new, another still old).

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

class ChannelSelection {
public:
    // As many channels as a site description holds.
    static constexpr unsigned kChannels = sizeof(sDIRAConnectionInfo::Channels) / sizeof(sChannelInfo);
    static constexpr size_t kWords = kChannels / 32;
    using WordArray = std::array<uint32_t, kWords>;

    // No channel.
    constexpr ChannelSelection() = default;

    // The channels first .. first + count - 1, those below kChannels.
    static constexpr ChannelSelection Range(unsigned first, unsigned count) {
        ChannelSelection out;
        for (unsigned c = first; c < kChannels && c - first < count; ++c) {
            out.Set(c);
        }
        return out;
    }

    // From mask words (word n: channels 32 n to 32 n + 31). Words beyond the
    // channels a site can have name no channel and are dropped; no words, or a
    // null array, are no channel.
    static constexpr ChannelSelection FromWords(std::span<const uint32_t> words) {
        ChannelSelection out;
        for (size_t n = 0; n < words.size() && n < kWords; ++n) {
            out.m_words[n] = words[n];
        }
        return out;
    }
    // The DIRA function set's form: an array of count words (a count of 0
    // or less is none).
    static ChannelSelection FromWords(const unsigned* words, int64_t count) {
        static_assert(sizeof(unsigned) == sizeof(uint32_t));
        if (words == nullptr || count <= 0) {
            return {};
        }
        return FromWords(
            std::span<const uint32_t>(reinterpret_cast<const uint32_t*>(words), static_cast<size_t>(count)));
    }

    // Word n whole; 0 beyond the last.
    constexpr uint32_t Word(size_t n) const { return n < kWords ? m_words[n] : 0u; }
    // Every word, for tests that compare or log a selection whole.
    constexpr const WordArray& WordsForTest() const { return m_words; }
    // The same selection with word n replaced by word (the client functions
    // that set one bank); nothing changes for an n beyond the last.
    constexpr ChannelSelection WithWord(size_t n, uint32_t word) const {
        ChannelSelection out = *this;
        if (n < kWords) {
            out.m_words[n] = word;
        }
        return out;
    }

    constexpr bool Has(unsigned channel) const {
        return channel < kChannels && ((m_words[channel / 32] >> (channel % 32)) & 1u) != 0;
    }
    // A channel beyond kChannels is not held: nothing changes.
    constexpr ChannelSelection& Set(unsigned channel, bool on = true) {
        if (channel < kChannels) {
            const uint32_t bit = uint32_t{1} << (channel % 32);
            m_words[channel / 32] = on ? (m_words[channel / 32] | bit) : (m_words[channel / 32] & ~bit);
        }
        return *this;
    }
    constexpr unsigned Count() const {
        unsigned count = 0;
        for (uint32_t word : m_words) {
            count += static_cast<unsigned>(std::popcount(word));
        }
        return count;
    }
    constexpr bool Empty() const { return Count() == 0; }
    // The channels below count (those a site of count channels has).
    constexpr ChannelSelection Below(unsigned count) const {
        ChannelSelection out;
        for (unsigned c = 0; c < count && c < kChannels; ++c) {
            out.Set(c, Has(c));
        }
        return out;
    }
    // Calls visit(channel) for each channel, from the lowest.
    template <typename Visit>
    constexpr void ForEach(Visit&& visit) const {
        for (size_t n = 0; n < kWords; ++n) {
            for (uint32_t word = m_words[n]; word != 0; word &= word - 1) {
                visit(static_cast<unsigned>(n * 32 + static_cast<size_t>(std::countr_zero(word))));
            }
        }
    }

    constexpr bool operator==(const ChannelSelection&) const = default;

private:
    WordArray m_words{};
};
