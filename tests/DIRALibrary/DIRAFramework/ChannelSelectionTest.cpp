/*
 * Checks ChannelSelection, a set of 128 channel numbers packed into four 32-bit words, where
 * channel c is bit c % 32 of word c / 32. A table states each selection both as words and as a
 * channel list, and the readers of a selection must agree with both. Further tests cover building
 * from raw mask words, replacing one word, cutting off at a channel count, and equality.
 */
#include "DIRALibrary/src/DIRAFramework/ChannelSelection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Words = ChannelSelection::WordArray;

// Goes through ForEach, so comparing the result with a list checks the visiting order as well as
// the membership.
std::vector<unsigned> ChannelsOf(const ChannelSelection& selection) {
    std::vector<unsigned> channels;
    selection.ForEach([&](unsigned c) { channels.push_back(c); });
    return channels;
}

}  // namespace

// As many channels as a site description holds, in four words.
static_assert(ChannelSelection::kChannels == 128);
static_assert(ChannelSelection::kWords == 4);

// Each selection as its words, the channels it holds (in order), their count,
// and which channels it answers for.
TEST(ChannelSelection, ChannelsAndWordsAgree) {
    struct Case {
        const char* name;
        ChannelSelection selection;
        Words words;
        std::vector<unsigned> channels;
    };
    // The words follow from the channel numbers: 70 = 2 * 32 + 6, so Set(70) is bit 6 of word 2,
    // which is 0x40. Range takes a first channel and a count, so Range(30, 4) fills bits 30 and 31
    // of word 0 and bits 0 and 1 of word 1.
    const Case cases[] = {
        {"none", ChannelSelection(), {0, 0, 0, 0}, {}},
        {"channel 0", ChannelSelection().Set(0), {1, 0, 0, 0}, {0}},
        {"the last of word 0 and the first of word 1",
         ChannelSelection().Set(31).Set(32),
         {0x80000000u, 1, 0, 0},
         {31, 32}},
        {"the last channel", ChannelSelection().Set(127), {0, 0, 0, 0x80000000u}, {127}},
        {"a channel beyond the last is not held", ChannelSelection().Set(128).Set(5000), {0, 0, 0, 0}, {}},
        {"set, then cleared", ChannelSelection().Set(3).Set(70).Set(3, false), {0, 0, 0x40, 0}, {70}},
        {"the first sixteen",
         ChannelSelection::Range(0, 16),
         {0xFFFF, 0, 0, 0},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"a range over two words", ChannelSelection::Range(30, 4), {0xC0000000u, 0x3, 0, 0}, {30, 31, 32, 33}},
        {"a range past the last channel", ChannelSelection::Range(126, 10), {0, 0, 0, 0xC0000000u}, {126, 127}},
        {"an empty range", ChannelSelection::Range(5, 0), {0, 0, 0, 0}, {}},
        {"from words", ChannelSelection::FromWords(Words{0x5, 0, 0x1, 0}), {0x5, 0, 0x1, 0}, {0, 2, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.selection.WordsForTest(), c.words);
        for (size_t n = 0; n < ChannelSelection::kWords; ++n) {
            EXPECT_EQ(c.selection.Word(n), c.words[n]);
        }
        // An index one past the last word must read as zero, not as memory behind the array.
        EXPECT_EQ(c.selection.Word(ChannelSelection::kWords), 0u);
        EXPECT_EQ(ChannelsOf(c.selection), c.channels);
        EXPECT_EQ(c.selection.Count(), c.channels.size());
        EXPECT_EQ(c.selection.Empty(), c.channels.empty());
        // Runs on to 128 and 129, which no selection can hold, so Has must answer false there.
        for (unsigned channel = 0; channel < 130; ++channel) {
            const bool listed = std::find(c.channels.begin(), c.channels.end(), channel) != c.channels.end();
            EXPECT_EQ(c.selection.Has(channel), listed) << "channel " << channel;
        }
        EXPECT_EQ(ChannelSelection::FromWords(c.selection.WordsForTest()), c.selection) << "words there and back";
    }
}

// The edges' conversions: mask words in, one word replaced, the channels a
// site of n channels has.
TEST(ChannelSelection, EdgeConversions) {
    const unsigned five[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(ChannelSelection::FromWords(five, 5).WordsForTest(), (Words{1, 2, 3, 4}))
        << "words beyond the last dropped";
    EXPECT_EQ(ChannelSelection::FromWords(five, 2).WordsForTest(), (Words{1, 2, 0, 0}));
    EXPECT_EQ(ChannelSelection::FromWords(five, 0), ChannelSelection());
    // The count is signed, and a negative one must give the empty selection just as zero does.
    EXPECT_EQ(ChannelSelection::FromWords(five, -3), ChannelSelection());
    EXPECT_EQ(ChannelSelection::FromWords(nullptr, 4), ChannelSelection());

    // Holds channels 0 to 3, 36 to 39 and 64.
    const ChannelSelection held = ChannelSelection::FromWords(Words{0xF, 0xF0, 0x1, 0});
    EXPECT_EQ(held.WithWord(0, 0x100).WordsForTest(), (Words{0x100, 0xF0, 0x1, 0}));
    EXPECT_EQ(held.WithWord(1, 0).WordsForTest(), (Words{0xF, 0, 0x1, 0}));
    EXPECT_EQ(held.WithWord(4, 0xFFFF), held) << "no word beyond the last";

    EXPECT_EQ(held.Below(64).WordsForTest(), (Words{0xF, 0xF0, 0, 0}));
    // The cut falls inside word 0 but above its highest held channel, so word 0 stays whole while
    // the later words must still be cleared.
    EXPECT_EQ(held.Below(6).WordsForTest(), (Words{0xF, 0, 0, 0}));
    EXPECT_EQ(held.Below(2).WordsForTest(), (Words{0x3, 0, 0, 0}));
    EXPECT_EQ(held.Below(0), ChannelSelection());
    EXPECT_EQ(held.Below(1000), held);
}

TEST(ChannelSelection, EqualityIsOfTheChannels) {
    EXPECT_EQ(ChannelSelection().Set(40), ChannelSelection::FromWords(Words{0, 0x100, 0, 0}));
    EXPECT_NE(ChannelSelection().Set(40), ChannelSelection().Set(41));
    EXPECT_NE(ChannelSelection().Set(0), ChannelSelection().Set(32)) << "the same bit of another word";
    EXPECT_EQ(ChannelSelection().Set(9).Set(9, false), ChannelSelection());
}
