// SPDX-License-Identifier: MIT
// The keys of a time window: every second's key is among them with the
// seconds that give it, the start table lists exactly the keys under which
// a message can start with each pair of encoded bytes, and the scanner
// finds the messages under them, and only those, wherever the stream is cut.
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <random>
#include <span>
#include <string>
#include <tuple>

#include "ruvedaz.h"
#include "ruvedaz/detail/format.h"
#include "scan/json.h"
#include "scan/seed.h"
#include "scan/text.h"
#include "scan/window_keys.h"
#include "test_support.h"
#include "window_fixtures.h"

namespace ruvedaz::test {
namespace {

using scan::KeyWindow;
using scan::detail::DerivedKey;
using scan::detail::WindowKey;
using scan::detail::WindowKeys;

using window::producerKey;

int64_t at(int year, unsigned month, unsigned day, int hour = 0) {
    return scan::daysFromCivil(year, month, day) * 86400 + int64_t{hour} * 3600;
}

// Windows across the dates where a seed's signed bytes turn: the year byte
// at 2028, the day of the year at 128 and at 256, a leap day.
struct WindowCase {
    const char *name;
    KeyWindow window;
};
const WindowCase kWindows[] = {
    {"new year 2028", {at(2027, 12, 31, 23), at(2028, 1, 1, 1)}},
    {"day 128 of a leap year", {at(2028, 5, 7, 23), at(2028, 5, 8, 1)}},
    {"day 256 of a common year", {at(2027, 9, 13, 23), at(2027, 9, 14, 1)}},
    {"leap day", {at(2024, 2, 28, 23), at(2024, 3, 1, 1)}},
    {"one second", {at(2026, 6, 1, 12), at(2026, 6, 1, 12)}},
};

TEST(WindowKeys, EverySecondsKeyIsThereWithTheSecondsThatGiveIt) {
    for (const WindowCase &c : kWindows) {
        const WindowKeys w(c.window);
        std::map<DerivedKey, std::vector<int64_t>> expected;
        for (int64_t s = c.window.from; s <= c.window.until; ++s)
            expected[producerKey(s)].push_back(s);
        ASSERT_EQ(w.keys().size(), expected.size()) << c.name;
        for (const WindowKey &k : w.keys()) {
            const auto it = expected.find(k.key);
            ASSERT_NE(it, expected.end()) << c.name << ": a key no second of the window gives";
            EXPECT_EQ(k.first, it->second.front()) << c.name;
            EXPECT_EQ(k.last, it->second.back()) << c.name;
            EXPECT_EQ(k.seconds, it->second.size()) << c.name;
        }
    }
}

TEST(WindowKeys, TheStartTableListsExactlyTheKeysThatEncodeEachPair) {
    const WindowKeys w(kWindows[0].window);
    const scan::detail::WindowTable &t = w.table();
    // (key, after a quote, pair), and the triples of the white-space ones.
    std::set<std::tuple<uint32_t, bool, unsigned>> expected;
    std::set<uint32_t> triples;
    for (uint32_t i = 0; i < w.keys().size(); ++i)
        for (unsigned c = 0; c < 256; ++c) {
            if (!scan::mayFollowBrace(static_cast<uint8_t>(c))) continue;
            const uint8_t plain[2] = {'{', static_cast<uint8_t>(c)};
            uint8_t enc[2];
            int32_t n = 0;
            QX_encodeSendData(enc, plain, 2, &n, w.keys()[i].key.data(), RUVEDAZ_KEY_LEN);
            const auto pair = static_cast<unsigned>(scan::detail::pairAt(enc));
            expected.insert({i, scan::opensName(static_cast<uint8_t>(c)), pair});
            if (scan::opensName(static_cast<uint8_t>(c))) continue;
            for (unsigned third = 0; third < 256; ++third) {
                if (!scan::mayFollowBrace(static_cast<uint8_t>(third))) continue;
                const uint8_t text[3] = {'{', static_cast<uint8_t>(c), static_cast<uint8_t>(third)};
                uint8_t e3[3];
                QX_encodeSendData(e3, text, 3, &n, w.keys()[i].key.data(), RUVEDAZ_KEY_LEN);
                triples.insert(static_cast<uint32_t>(scan::detail::tripleAt(e3)));
            }
        }
    size_t listed = 0;
    size_t most = 0;
    for (unsigned pair = 0; pair < 65536; ++pair) {
        const auto b0 = static_cast<uint8_t>(pair);
        const auto b1 = static_cast<uint8_t>(pair >> 8);
        const auto spaces = w.start().spaceKeys(b0, b1);
        const auto quotes = w.start().quoteKeys(b0, b1);
        for (size_t j = 0; j < spaces.size(); ++j) {
            const uint32_t key = spaces[j];
            EXPECT_TRUE(expected.contains({key, false, pair})) << pair;
            // The third byte decodes with the key bytes the entry keeps.
            const uint8_t *kept = t.space + 2 * size_t{t.pairs[2 * pair] + j};
            EXPECT_EQ(kept[0], w.keys()[key].key[2]);
            EXPECT_EQ(kept[1], w.keys()[key].key[4]);
        }
        for (size_t j = 0; j < quotes.size(); ++j) {
            const uint32_t key = quotes[j];
            EXPECT_TRUE(expected.contains({key, true, pair})) << pair;
            const uint8_t *kept = t.quote + scan::detail::kPatternLen * (t.pairs[2 * pair + 1] + j);
            EXPECT_TRUE(
                std::equal(kept, kept + scan::detail::kPatternLen, w.keys()[key].pattern.begin()));
        }
        listed += spaces.size() + quotes.size();
        most = std::max(most, spaces.size() + quotes.size());
    }
    EXPECT_EQ(listed, expected.size());
    EXPECT_EQ(t.mostPerPair, most);
    for (uint32_t triple = 0; triple < (1U << 24); ++triple)
        ASSERT_EQ((t.spaceTriples[triple / 64] >> triple % 64 & 1U) != 0, triples.contains(triple))
            << triple;
}

TEST(WindowKeys, WindowsOutOfBoundsAreRefusedWithTheReason) {
    const int64_t t = at(2026, 6, 1);
    const struct {
        KeyWindow window;
        const char *says;
    } cases[] = {
        {{t, t - 1}, "ends"},
        {{t, t + scan::ScanOptions::kMaxKeyWindow}, "at most"},
        {{-1, 10}, "1970 to 2155"},
        {{at(2155, 12, 31, 23), at(2156, 1, 1, 1)}, "1970 to 2155"},
    };
    for (const auto &c : cases) {
        try {
            const WindowKeys w(c.window);
            ADD_FAILURE() << c.says << ": accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

using scan::Finding;
using scan::KeySource;
using scan::ScanOptions;

const std::string kMember = R"({"user":"ada","note":"no seed in sight","chk":)";
const std::string kProse =
    "The quick brown fox jumps over the lazy dog, and then it rests a while in the sun.";

// Bytes that are text under no key in particular: random, but with no byte
// that decodes to member text under a window key for long.
Bytes noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    return randomBytes(rng, n);
}

void put(Bytes &stream, size_t at, const Bytes &b) {
    ASSERT_LE(at + b.size(), stream.size());
    std::copy(b.begin(), b.end(), stream.begin() + static_cast<ptrdiff_t>(at));
}

// A day's window and messages under the keys of seconds across it and just
// outside it, in random bytes.
struct DayStream {
    KeyWindow window{at(2026, 11, 2, 6), at(2026, 11, 3, 6)};
    Bytes bytes = noise(48 * 1024, 7);
    struct Message {
        size_t offset;
        int64_t second;
        bool inside;
    };
    std::vector<Message> messages;

    DayStream() {
        const WindowKeys w(window);
        const int64_t seconds[] = {window.from, window.from + 3599, window.from + 43210,
                                   window.until - 1, window.until};
        size_t offset = 1000;
        for (const int64_t s : seconds) {
            messages.push_back({offset, s, true});
            offset += 4000;
        }
        messages.push_back({offset, window::outsideFrom(w, window.from - 1, -1), false});
        messages.push_back({offset + 4000, window::outsideFrom(w, window.until + 1, 1), false});
        for (const Message &m : messages)
            put(bytes, m.offset, window::messageAt(m.second, kMember));
    }
    [[nodiscard]] ScanOptions options() const {
        ScanOptions o;
        o.keyWindow = window;
        o.decoded = true;
        return o;
    }
};

TEST(KeyWindowScan, MessagesUnderTheWindowsKeysAreFoundAndNoOthers) {
    const DayStream d;
    const std::vector<Finding> found = scan::scanBytes(d.bytes, d.options());
    std::vector<size_t> offsets;
    offsets.reserve(found.size());
    for (const Finding &f : found) offsets.push_back(f.offset);
    for (const DayStream::Message &m : d.messages) {
        const auto it = std::find(offsets.begin(), offsets.end(), m.offset);
        if (!m.inside) {
            EXPECT_EQ(it, offsets.end()) << "second " << m.second << " is outside the window";
            continue;
        }
        ASSERT_NE(it, offsets.end()) << "second " << m.second;
        const Finding &f = found[static_cast<size_t>(it - offsets.begin())];
        EXPECT_TRUE(f.verified);
        EXPECT_EQ(std::string(f.decoded.begin(), f.decoded.begin() + 8), kMember.substr(0, 8));
        window::expectStandsFor(f, m.second);
        const std::string json = scan::findingJson(f, nullptr, false, scan::JsonText::none);
        EXPECT_NE(json.find("\"key_source\":\"time\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"time_count\":" + std::to_string(f.timeCount)), std::string::npos)
            << json;
    }
    EXPECT_EQ(found.size(), 5U);
    // Without a window the same bytes hold nothing.
    EXPECT_TRUE(scan::scanBytes(d.bytes, ScanOptions{}).empty());
}

TEST(KeyWindowScan, TheResultDoesNotDependOnPiecesChunksOrThreads) {
    const DayStream d;
    const auto summary = [](const std::vector<Finding> &fs) {
        std::vector<std::tuple<uint64_t, uint64_t, Bytes, uint32_t>> out;
        out.reserve(fs.size());
        for (const Finding &f : fs) out.emplace_back(f.offset, f.length, f.key, f.timeCount);
        return out;
    };
    const auto whole = summary(scan::scanBytes(d.bytes, d.options()));
    ASSERT_EQ(whole.size(), 5U);
    for (const auto &[jobs, chunk, piece] :
         {std::tuple<unsigned, size_t, size_t>{3, 0, 7777}, {1, 4096, 1000}, {2, 3000, 65536}}) {
        ScanOptions o = d.options();
        o.jobs = jobs;
        o.chunkSize = chunk;
        std::vector<Finding> fed;
        scan::StreamScanner s(o, [&](Finding &&f) { fed.push_back(std::move(f)); });
        for (size_t i = 0; i < d.bytes.size(); i += piece)
            s.feed(std::span(d.bytes).subspan(i, std::min(piece, d.bytes.size() - i)));
        s.finish();
        EXPECT_EQ(summary(fed), whole) << jobs << " jobs, chunk " << chunk << ", piece " << piece;
    }
}

// Once a message is found under a window key, the key serves the rest of
// the stream: later likely text under it is found too; before it, none is.
TEST(KeyWindowScan, AWindowKeyFoundServesTheRestOfItsStream) {
    const KeyWindow w{at(2026, 3, 9, 12), at(2026, 3, 9, 13)};
    const int64_t second = w.from + 1234;
    const DerivedKey key = producerKey(second);
    const Bytes k(key.begin(), key.end());
    Bytes bytes = noise(24 * 1024, 11);
    const auto textUnder = [&](const std::string &t) {
        // Between bytes that decode to 0, so that the run ends where it does.
        Bytes plain(RUVEDAZ_KEY_LEN, 0);
        plain.insert(plain.end(), t.begin(), t.end());
        plain.push_back(0);
        Bytes out(plain.size());
        int32_t n = 0;
        QX_encodeSendData(out.data(), plain.data(), static_cast<int32_t>(plain.size()), &n,
                          k.data(), RUVEDAZ_KEY_LEN);
        return out;
    };
    put(bytes, 2000 - RUVEDAZ_KEY_LEN, textUnder(kProse)); // before: not reported
    put(bytes, 6000, window::messageAt(second, kMember));
    put(bytes, 12000 - RUVEDAZ_KEY_LEN, textUnder(kProse));
    put(bytes, 18000, window::messageAt(second, kMember));
    ScanOptions o;
    o.keyWindow = w;
    std::vector<std::tuple<uint64_t, bool>> got;
    for (const Finding &f : scan::scanBytes(bytes, o)) {
        window::expectStandsFor(f, second);
        got.emplace_back(f.offset, f.verified);
    }
    const std::vector<std::tuple<uint64_t, bool>> expected = {
        {6000, true}, {12000, false}, {18000, true}};
    EXPECT_EQ(got, expected);

    // A key the caller gives is the caller's, window or not.
    o.keys.push_back(k);
    const std::vector<Finding> user = scan::scanBytes(bytes, o);
    ASSERT_EQ(user.size(), 4U);
    for (const Finding &f : user) EXPECT_EQ(f.keySource, KeySource::user);
}

} // namespace
} // namespace ruvedaz::test
