// SPDX-License-Identifier: MIT
// Captures whose seeds were cut off: the messages under the keys of seconds
// within the capture's default window (from 24 hours before its first frame
// to its last) are found, verified, with the second they stand for; those
// just outside are not, nor any when the window is turned off.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture.h"
#include "capture_fixtures.h"
#include "scan/window_keys.h"
#include "window_fixtures.h"

namespace ruvedaz::test {
namespace {

using scan::Finding;
using scan::KeyWindow;
using scan::ScanOptions;

// The fixture writer's clock: frame i (from 0) at this second plus i.
constexpr int64_t kFirstFrame = 1700000000;
constexpr int64_t kFrames = 10;

const std::string kMember = R"({"op":"transfer","amount":"12.50","chk":)";

std::string asText(const Bytes &b) { return {b.begin(), b.end()}; }

struct Planted {
    int64_t second;
    bool inside;
    const char *flow;
    uint64_t offset;
};

class CaptureWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const KeyWindow w{kFirstFrame - 86400, kFirstFrame + kFrames - 1};
        const scan::detail::WindowKeys keys(w);
        const int64_t before = window::outsideFrom(keys, w.from - 1, -1);
        const int64_t after = window::outsideFrom(keys, w.until + 1, 1);
        const std::string pad(37, '\x01');
        planted_ = {
            {w.from, true, "tcp 10.0.0.1:40000 > 10.0.0.2:7000", 37},
            {kFirstFrame - 3600, true, "tcp 10.0.0.1:40000 > 10.0.0.2:7000", 0},
            {before, false, "tcp 10.0.0.1:40000 > 10.0.0.2:7000", 0},
            {kFirstFrame + 2, true, "tcp 10.0.0.2:7000 > 10.0.0.1:40000", 37},
            {after, false, "tcp 10.0.0.2:7000 > 10.0.0.1:40000", 0},
            {kFirstFrame - 86399 + 40000, true, "udp 10.0.0.1:5000 > 10.0.0.2:5001", 37},
            {w.until, true, "udp 10.0.0.2:5001 > 10.0.0.1:5000", 0},
        };
        std::vector<std::string> payload;
        for (const Planted &p : planted_)
            payload.push_back((p.offset != 0 ? pad : "") +
                              asText(window::messageAt(p.second, kMember)));
        // The seed went before the capture began: no handshake either.
        std::filesystem::create_directories(RUVEDAZ_CAPTURE_SCRATCH);
        CaptureFile file(path_, dltOf(kEthernet));
        ASSERT_TRUE(file.ok());
        const Address client = ipv4(10, 0, 0, 1);
        const Address server = ipv4(10, 0, 0, 2);
        TcpConversation conv(file, kEthernet, client, 40000, server, 7000);
        uint32_t at = 0;
        for (size_t i = 0; i < 3; ++i) {
            planted_[i].offset += at;
            conv.send(0, at, payload[i]);
            at += static_cast<uint32_t>(payload[i].size());
        }
        conv.send(1, 0, payload[3]);
        const auto p3 = static_cast<uint32_t>(payload[3].size());
        planted_[4].offset = p3;
        conv.send(1, p3, payload[4]);
        file.add(ethernet(ipPacket(client, server, 17, udpHeader(5000, 5001, payload[5]))));
        file.add(ethernet(ipPacket(server, client, 17, udpHeader(5001, 5000, payload[6]))));
        conv.fin(0, at);
        conv.fin(1, p3 + static_cast<uint32_t>(payload[4].size()));
        ASSERT_EQ(file.add(ethernet(ipPacket(client, server, 17, udpHeader(5000, 5001, "bye")))),
                  static_cast<uint64_t>(kFrames));
    }
    void TearDown() override { std::filesystem::remove(path_); }

    std::vector<Finding> scanned(const ScanOptions &o) {
        std::vector<Finding> out;
        const scan::CaptureResult r =
            scan::scanCapture(path_, o, [&](Finding &&f) { out.push_back(std::move(f)); });
        EXPECT_EQ(r.error, "");
        tried_ = r.keyWindow;
        return out;
    }

    // Each message inside is found where it was put and stands for its
    // second; none other is.
    void expectTheInsideOnes(const std::vector<Finding> &found) {
        size_t inside = 0;
        for (const Planted &p : planted_) {
            if (!p.inside) continue;
            ++inside;
            const auto it = std::find_if(found.begin(), found.end(), [&](const Finding &f) {
                return f.flow == p.flow && f.offset == p.offset;
            });
            ASSERT_NE(it, found.end()) << p.flow << " at " << p.offset;
            EXPECT_TRUE(it->verified);
            window::expectStandsFor(*it, p.second);
        }
        EXPECT_EQ(found.size(), inside);
    }

    std::string path_ = std::string(RUVEDAZ_CAPTURE_SCRATCH) + "/window-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
    std::vector<Planted> planted_;
    std::optional<KeyWindow> tried_; // the last scan's CaptureResult::keyWindow
};

// The window a scan reports it tried.
void expectTried(const std::optional<KeyWindow> &tried, int64_t from, int64_t until) {
    ASSERT_TRUE(tried.has_value());
    EXPECT_EQ(tried->from, from);
    EXPECT_EQ(tried->until, until);
}

TEST_F(CaptureWindow, TheCapturesOwnTimeGivesTheKeys) {
    expectTheInsideOnes(scanned({}));
    expectTried(tried_, kFirstFrame - 86400, kFirstFrame + kFrames - 1);
}

TEST_F(CaptureWindow, AWindowGivenOrNoneReplacesTheCapturesOwn) {
    ScanOptions given;
    given.keyWindow = KeyWindow{kFirstFrame - 86400, kFirstFrame + kFrames - 1};
    expectTheInsideOnes(scanned(given));
    expectTried(tried_, kFirstFrame - 86400, kFirstFrame + kFrames - 1);
    ScanOptions none;
    none.captureKeyWindow = false;
    EXPECT_TRUE(scanned(none).empty());
    EXPECT_FALSE(tried_.has_value());
}

} // namespace
} // namespace ruvedaz::test
