// SPDX-License-Identifier: MIT
// The command-line tool, run as a user runs it: a child process with its
// arguments, standard input and files, judged by its output bytes, its
// message on stderr and its exit status.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "ruvedaz.hpp"
#include "vectors/known_answers.h"
#ifdef RUVEDAZ_HAVE_PCAP
#include "capture_fixtures.h"
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kTool = RUVEDAZ_CLI;

struct Result {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs argv with `input` on its standard input and collects both outputs,
// polling all three pipes so that no amount of data can deadlock. With
// stdoutFd, the child's standard output is that descriptor instead.
Result spawn(const std::vector<std::string> &argv, std::string_view input, int stdoutFd = -1) {
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    // A child that exits without reading its input must not kill the test
    // with SIGPIPE; the child itself gets the default back.
    std::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipeOnly);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    Result r;
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(rc);
        close(inPipe[1]), close(outPipe[0]), close(errPipe[0]);
        return r;
    }
    fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    int inFd = inPipe[1];
    if (input.empty()) close(inFd), inFd = -1;
    int outFd = outPipe[0], errFd = errPipe[0];
    char buf[65536];
    while (inFd >= 0 || outFd >= 0 || errFd >= 0) {
        pollfd fds[3] = {{inFd, POLLOUT, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (inFd >= 0 && fds[0].revents != 0) {
            const ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN) written = input.size(); // the child stopped reading
            if (written == input.size()) close(inFd), inFd = -1;
        }
        for (int i : {1, 2}) {
            int &fd = i == 1 ? outFd : errFd;
            if (fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                (i == 1 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            else
                close(fd), fd = -1;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

Result tool(std::vector<std::string> args, std::string_view input = {}, int stdoutFd = -1) {
    args.insert(args.begin(), kTool);
    return spawn(args, input, stdoutFd);
}

// A pipeline, as a shell user types it; "ruvedaz" stands for the tool.
Result shell(std::string command, int stdoutFd = -1) {
    for (std::size_t at = 0; (at = command.find("ruvedaz ", at)) != std::string::npos;) {
        command.replace(at, 7, "'" + kTool + "'");
        at += kTool.size() + 2;
    }
    return spawn({"/bin/sh", "-c", command}, {}, stdoutFd);
}

std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }
std::string str(const std::uint8_t *p, std::size_t n) { return std::string(p, p + n); }

std::string hex(std::span<const std::uint8_t> b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t v : b) s += {digits[v >> 4], digits[v & 15]};
    return s;
}

Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &v : b) v = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes unhex(const std::string &h) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

std::span<const std::uint8_t> asBytes(const std::string &s) {
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

const std::string kWorked = str(kChkWorked, sizeof kChkWorked);
const std::string kKey12 = "0102030405060708090a0b0c";

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = std::string(RUVEDAZ_CLI_SCRATCH) + "/cli-XXXXXX";
        fs::create_directories(RUVEDAZ_CLI_SCRATCH);
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    void put(const std::string &name, std::string_view content) const {
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string get(const std::string &name) const {
        std::ifstream f(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

TEST_F(Cli, SeedGivesTheKeyThePeerDerives) {
    const Result seed = tool({"seed"});
    ASSERT_EQ(seed.status, 0) << seed.err;
    ASSERT_EQ(seed.out.size(), std::string("seed \nkey  \n").size() + 20 + 24) << seed.out;
    const std::string seedHex = seed.out.substr(5, 20);
    const std::string keyHex = seed.out.substr(31, 24);
    EXPECT_EQ(seedHex.substr(0, 4), "0008") << "byte 0 is 0, byte 1 holds 8";
    EXPECT_EQ(tool({"key", seedHex}).out, keyHex + "\n");

    const Result json = tool({"seed", "--json"});
    ASSERT_EQ(json.status, 0);
    const std::string s = json.out.substr(9, 20), k = json.out.substr(38, 24);
    EXPECT_EQ(json.out, "{\"seed\":\"" + s + "\",\"key\":\"" + k + "\"}\n");
    EXPECT_EQ(tool({"key", "--json", s}).out, "{\"key\":\"" + k + "\"}\n");
}

TEST_F(Cli, KeyKnownAnswers) {
    for (const KeyVector &kv : kKeyVectors) {
        const Result r = tool({"key", hex(kv.seed)});
        EXPECT_EQ(r.status, 0) << kv.name << ": " << r.err;
        EXPECT_EQ(r.out, hex(std::span(kv.keyBuf).first(12)) + "\n") << kv.name;
    }
}

TEST_F(Cli, StreamKnownAnswerInHexAndBinary) {
    const std::string plain = str(kStreamPlain, sizeof kStreamPlain);
    const std::string cipher = str(kStreamCipher, sizeof kStreamCipher);
    EXPECT_EQ(tool({"encode", "--key", "414243", "--hex"}, plain).out, hex(kStreamCipher) + "\n");
    EXPECT_EQ(tool({"encode", "--key", "414243"}, plain).out, cipher);
    EXPECT_EQ(tool({"decode", "--key", "414243"}, cipher).out, plain);
    EXPECT_EQ(tool({"decode", "-k", "414243", "-x"}, "CA e8\n20 03\t03\n").out, plain)
        << "either case, whitespace skipped";
    // The rest of a message, from its offset or from the key position there.
    EXPECT_EQ(tool({"decode", "--key", "414243", "--offset", "4"}, cipher.substr(4)).out,
              plain.substr(4));
    EXPECT_EQ(tool({"decode", "--key", "414243", "--position", "1"}, cipher.substr(4)).out,
              plain.substr(4));
    EXPECT_EQ(tool({"encode", "--key", "414243", "--offset", "4"}, plain.substr(4)).out,
              cipher.substr(4));
}

TEST_F(Cli, RoundTripsThroughFilesAndPipes) {
    const Bytes data = randomBytes(5000, 1);
    put("plain", str(data));
    const std::string seed = hex(kKeyVectors[0].seed);
    const std::string derivedKey = hex(std::span(kKeyVectors[0].keyBuf).first(12));
    struct Case {
        std::vector<std::string> keyArgs;
        bool hexText;
    };
    const Case cases[] = {{{"--key", "a1b2c3d4e5"}, false},
                          {{"--key", "a1b2c3d4e5"}, true},
                          {{"--seed", seed}, false},
                          {{"--seed", seed}, true}};
    for (const Case &c : cases) {
        const std::string opts = c.keyArgs[0] + " " + c.keyArgs[1] + (c.hexText ? " --hex" : "");
        std::vector<std::string> enc = {"encode", path("plain"), "-o", path("wire")};
        std::vector<std::string> dec = {"decode", path("wire"), "-o", path("back")};
        for (auto *args : {&enc, &dec}) {
            args->insert(args->end(), c.keyArgs.begin(), c.keyArgs.end());
            if (c.hexText) args->push_back("--hex");
        }
        ASSERT_EQ(tool(enc).status, 0) << opts;
        ASSERT_EQ(tool(dec).status, 0) << opts;
        EXPECT_EQ(get("back"), str(data)) << opts << ": files";

        std::string pipeline = "ruvedaz encode " + opts;
        pipeline += " < '" + path("plain") + "' | ruvedaz decode " + opts;
        const Result piped = shell(pipeline);
        EXPECT_EQ(piped.status, 0) << opts << piped.err;
        EXPECT_EQ(piped.out, str(data)) << opts << ": pipe";
    }
    // --seed is the key it gives.
    EXPECT_EQ(tool({"encode", "--seed", seed, path("plain")}).out,
              tool({"encode", "--key", derivedKey, path("plain")}).out);
}

TEST_F(Cli, StreamingEqualsOneCall) {
    // Several 64 KiB chunks and a ragged end; key lengths that do and do not
    // divide the chunk, and one that is long.
    const Bytes data = randomBytes(3 * 65536 + 1001, 2);
    put("plain", str(data));
    const std::string longKey = hex(randomBytes(1000, 3)); // longer than a short read
    for (const std::string &keyHex :
         {std::string("5a"), std::string("0badc0ffee00d1"), kKey12, longKey}) {
        const ruvedaz::Key key(unhex(keyHex));
        const std::string oneCall = str(ruvedaz::encode(data, key));
        ASSERT_EQ(tool({"encode", "--key", keyHex, path("plain"), "-o", path("wire")}).status, 0);
        EXPECT_EQ(get("wire"), oneCall) << keyHex << ": from a file";
        // A pipe delivers short reads; chunks must still be whole key lengths.
        const Result piped = shell("cat '" + path("plain") + "' | ruvedaz encode --key " + keyHex);
        EXPECT_EQ(piped.out, oneCall) << keyHex << ": from a pipe";
        const Result hexed = tool({"encode", "--key", keyHex, "--hex", path("plain")});
        EXPECT_EQ(hexed.out, hex(asBytes(oneCall)) + "\n") << keyHex;

        EXPECT_EQ(tool({"decode", "--key", keyHex, path("wire")}).out, str(data)) << keyHex;
        EXPECT_EQ(tool({"decode", "--key", keyHex, "--hex"}, hexed.out).out, str(data)) << keyHex;
        // The tail of a message, given its offset (any number, taken modulo
        // the key length) or the key position it starts at.
        const std::size_t from = 65536 + 3;
        const std::string keyPos = std::to_string(from % key.size());
        // from plus a multiple of the key length, beyond 64 bits.
        const std::string farOffset =
            std::to_string(key.size()) + std::string(20, '0') + std::to_string(from);
        for (const auto &[option, value] :
             {std::pair{"--offset", std::to_string(from)}, std::pair{"--offset", farOffset},
              std::pair{"--position", keyPos}}) {
            EXPECT_EQ(tool({"decode", "--key", keyHex, option, value}, oneCall.substr(from)).out,
                      str(data).substr(from))
                << keyHex << " " << option << " " << value;
            EXPECT_EQ(tool({"encode", "--key", keyHex, option, value}, str(data).substr(from)).out,
                      oneCall.substr(from))
                << keyHex << " " << option << " " << value;
        }
    }
}

TEST_F(Cli, BkRoundTrip) {
    const std::string completed = kWorked + "12755}";
    const Result blob = tool({"bk-encode", "--key", kKey12}, kWorked);
    ASSERT_EQ(blob.status, 0) << blob.err;
    ASSERT_EQ(blob.out.size(), 17 + completed.size());
    const Result opened = tool({"bk-decode"}, blob.out);
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, completed);
    EXPECT_EQ(tool({"bk-encode", "--key", kKey12}, completed).out, blob.out)
        << "completed text in, the same blob out";
    EXPECT_EQ(tool({"bk-encode", "--key", kKey12}, kWorked + "\n").out, blob.out)
        << "what follows the last colon is replaced";

    const Result hexBlob = tool({"bk-encode", "-k", kKey12, "--hex"}, kWorked);
    EXPECT_EQ(hexBlob.out, hex(asBytes(blob.out)) + "\n");
    EXPECT_EQ(tool({"bk-decode", "--hex"}, hexBlob.out).out, completed);

    put("text", kWorked);
    ASSERT_EQ(tool({"bk-encode", "-k", "a1b2", path("text"), "-o", path("blob")}).status, 0);
    ASSERT_EQ(tool({"bk-decode", path("blob"), "-o", path("back")}).status, 0);
    EXPECT_EQ(get("back"), completed);
}

TEST_F(Cli, TamperedBlobFailsVerification) {
    const std::string blob = tool({"bk-encode", "--key", kKey12}, kWorked).out;
    ASSERT_EQ(blob.size(), 17u + 19u);
    std::string tampered = blob;
    tampered[17 + 2] ^= 0x01; // the letter a of the first member
    const Result r = tool({"bk-decode"}, tampered);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "") << "nothing written for a text that does not verify";
    EXPECT_NE(r.err.find("check value mismatch"), std::string::npos) << r.err;
    EXPECT_EQ(tool({"bk-decode", "--no-verify"}, tampered).status, 0);

    // Whichever body byte changes, the text no longer passes: a mismatch, or
    // text that lost the form of its check member. The one exception is the
    // letter of the check member's name (text index 10), which the check
    // value does not cover.
    for (std::size_t i = 17; i < blob.size(); ++i) {
        if (i == 17 + 10) continue;
        std::string t = blob;
        t[i] ^= 0x01;
        const Result each = tool({"bk-decode"}, t);
        EXPECT_TRUE(each.status == 3 || each.status == 1) << i << ": " << each.status;
        EXPECT_EQ(each.out, "") << i;
    }
}

TEST_F(Cli, CheckKnownAnswers) {
    for (const ChkVector &cv : kChkVectors) {
        const std::string text = str(cv.text, static_cast<std::size_t>(cv.len));
        put("text", text);
        const Result value = tool({"check", "--value", path("text")});
        EXPECT_EQ(value.status, 0) << cv.name << value.err;
        EXPECT_EQ(value.out, std::to_string(cv.value) + "\n") << cv.name;
        const Result ok = tool({"check"}, text + cv.completion + "\n");
        EXPECT_EQ(ok.status, 0) << cv.name << ok.err;
        EXPECT_EQ(ok.out, "ok " + std::to_string(cv.value) + "\n");
    }
    const Result bad = tool({"check"}, kWorked + "12754}");
    EXPECT_EQ(bad.status, 3);
    EXPECT_EQ(bad.err, "ruvedaz check: check value mismatch: the text says 12754, its bytes give "
                       "12755\n");
}

// Every error is one line, "ruvedaz <subcommand>: ...", with its status. An
// error about the command line, and only such an error, ends by naming the
// help that answers it.
TEST_F(Cli, BadInputGivesOneLineAndAStatus) {
    const std::string blob = tool({"bk-encode", "--key", kKey12}, kWorked).out;
    std::string badHeader = blob;
    badHeader[16] ^= 0x01;
    put("blob.bin", blob);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string message;
    };
    const std::string missing = path("no-such-file");
    // Faults in what was typed: an option or argument missing, unknown,
    // malformed or out of range.
    const Case commandLineFaults[] = {
        {{"encode", "--key", "4142434"}, "x", 1, "--key: odd number of hex digits (7)"},
        {{"encode", "--key", "41g2"}, "x", 1, "--key: 'g' at offset 2 is not a hex digit"},
        {{"encode", "--key", ""}, "x", 1, "at least one byte"},
        {{"encode", "--seed", ""}, "x", 1, "seed: a KeySeed is 10 bytes (20 hex digits), got 0"},
        {{"encode", "--seed", "0008"}, "x", 1, "a KeySeed is 10 bytes (20 hex digits), got 2"},
        {{"key", "00087e610b0b1416190a0b"}, "", 1, "a KeySeed is 10 bytes"},
        {{"bk-encode", "--key", "010203"}, kWorked, 1, "even number of bytes from 2 to 16, got 3"},
        {{"bk-encode", "--key", std::string(36, 'a')}, kWorked, 1, "got 18"},
        {{"bk-encode", "--seed", "0008"}, kWorked, 1, "a KeySeed is 10 bytes"},
        {{"encode"}, "x", 2, "--key HEX or --seed HEX"},
        {{"encode", "--key", "41", "--seed", "00"}, "x", 2, "excludes"},
        {{"bk-encode"}, kWorked, 2, "--key"},
        {{"bk-encode", "--key", "41", "--seed", "00"}, kWorked, 2, "excludes"},
        {{"encode", "--key", "41", "one", "two"}, "x", 2, "not expected: two"},
        {{"encode", "--key"}, "x", 2, "--key"},
        {{"key"}, "", 2, "SEED_HEX is required"},
        {{"frobnicate"}, "", 2, "unknown subcommand 'frobnicate'"},
        {{"--frob"}, "", 2, "unknown option '--frob'"},
        {{}, "", 2, "a subcommand is needed"},
        // An unknown option is named alone, not with the input file that
        // follows its value.
        {{"encode", "--key", "41", "--bogus"}, "x", 2, "encode: unknown option '--bogus' (see"},
        {{"encode", "--bogus", "1", path("blob.bin"), "--key", "41"},
         "",
         2,
         "encode: unknown option '--bogus' (see"},
        {{"bk-decode", "--key", "41", path("blob.bin")},
         "",
         2,
         "bk-decode: bk-decode takes no --key: a Bk blob carries its own key (see"},
        {{"bk-decode", "-s=00087e61000b1416190a", path("blob.bin")},
         "",
         2,
         "bk-decode takes no -s: a Bk blob"},
        {{"check", "-k", "41", path("blob.bin")}, "", 2, "check takes no -k: a check value"},
        {{"decode", "--key", "414243", "--position", "3"},
         "x",
         2,
         "--position: a key position from 0 to 2 is expected for a key of 3 bytes, got '3'; an "
         "offset in the message goes with --offset (see"},
        {{"encode", "--key", "41", "--position", "1"},
         "x",
         2,
         "from 0 to 0 is expected for a key "
         "of 1 byte, got '1'"},
        {{"decode", "--key", "41", "--position", "0", "--offset", "0"}, "x", 2, "excludes"},
    };
    // Faults in the data read, the files or the check value.
    const Case dataFaults[] = {
        {{"decode", "--key", "41", "--hex"}, "cae", 1, "input: odd number of hex digits"},
        {{"decode", "--key", "41", "--hex"}, "ca e8 zz", 1, "'z' at offset 6 is not a hex digit"},
        {{"bk-encode", "--key", "0102"}, "{\"a\"}", 1, "no check member"},
        {{"bk-encode", "--key", "0102"}, "{a:", 1, "no check member"},
        {{"bk-decode"}, std::string(16, 'x'), 1, "at least 17 bytes, got 16"},
        {{"bk-decode", "--hex"}, "0011\n", 1, "at least 17 bytes, got 2"},
        {{"bk-decode", "--hex"}, "001", 1, "blob: odd number of hex digits"},
        {{"bk-decode"}, badHeader, 1, "names no key"},
        {{"check"}, "{\"a\"}", 1, "no check member"},
        {{"check"}, "{a:12}", 1, "no check member"},
        {{"check"}, kWorked + "12755", 1, "no decimal check value"},
        {{"check"}, kWorked + "2147483648}", 1, "does not fit in 32 bits"},
        {{"check", "--value"}, "{}", 1, "no check member"},
        {{"check"}, kWorked + "12754}", 3, "check value mismatch"},
        {{"encode", "--key", "41", missing}, "", 4, "cannot open '" + missing + "'"},
        {{"check", missing}, "", 4, "No such file or directory"},
        // A folder that does not exist: nothing about temporary files.
        {{"encode", "--key", "41", "-o", path("no-dir") + "/out"},
         "x",
         4,
         "cannot write '" + path("no-dir") + "/out': No such file or directory"},
        // Hex text without --hex: the likely mistake is named.
        {{"bk-decode"}, hex(asBytes(blob)), 1, "looks like hex text: add --hex"},
        {{"bk-decode"}, hex(asBytes(blob)).substr(0, 20), 1, "looks like hex text: add --hex"},
    };
    struct Checked {
        Case c;
        bool commandLine;
    };
    std::vector<Checked> all;
    for (const Case &c : commandLineFaults) all.push_back({c, true});
    for (const Case &c : dataFaults) all.push_back({c, false});
    // Numbers: decimal digits only, within the range, or the command line
    // is refused. An offset has no upper bound.
    for (const char *bad : {"0x10", "+2", "-1", "", " 1", "1 ", "1e3", "٣", "1\n2"}) {
        all.push_back({{{"decode", "--key", "41", "--offset", bad},
                        "x",
                        2,
                        "--offset: a decimal number (0 or more) is expected, got '"},
                       true});
        all.push_back({{{"encode", "--key", "414243", "--position", bad},
                        "x",
                        2,
                        "--position: a key position from 0 to 2 is expected"},
                       true});
    }
    for (const char *big : {"99999999999999999999", "18446744073709551616", "4294967296"})
        all.push_back({{{"decode", "--key", "41", "--position", big},
                        "x",
                        2,
                        "--position: a key position from 0 to 0 is expected"},
                       true});
    const std::vector<std::string> subcommands = {"seed",      "key",       "encode", "decode",
                                                  "bk-encode", "bk-decode", "check"};
    for (const auto &[c, commandLine] : all) {
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        const Result r = tool(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << shown << r.err;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "-> " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << "-> " << r.err;
        const bool named = !c.args.empty() && std::find(subcommands.begin(), subcommands.end(),
                                                        c.args[0]) != subcommands.end();
        const std::string who = named ? "ruvedaz " + c.args[0] : "ruvedaz";
        EXPECT_TRUE(r.err.starts_with(who + ": ")) << shown << "-> " << r.err;
        const std::string hint = " (see '" + who + " --help')\n";
        EXPECT_EQ(r.err.ends_with(hint), commandLine) << shown << "-> " << r.err;
        EXPECT_EQ(r.err.find("--help") != std::string::npos, commandLine)
            << shown << "-> " << r.err;
        EXPECT_EQ(r.err.find(path("blob.bin")), std::string::npos) << shown << "-> " << r.err;
        EXPECT_EQ(r.err.find("  "), std::string::npos) << shown << r.err;
    }
}

// Out of memory has a status and a message of its own: a sparse input far
// larger than the memory the run may take, read whole by check.
TEST_F(Cli, OutOfMemoryIsReported) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
    { std::ofstream(path("huge"), std::ios::binary); }
    fs::resize_file(dir_ / "huge", std::uintmax_t{1} << 30);
    const Result r = shell("ulimit -v 131072 && ruvedaz check '" + path("huge") + "'");
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(r.err, "ruvedaz check: out of memory\n");
}

TEST_F(Cli, AFailedRunLeavesTheOldFile) {
    put("out", "good");
    const std::string blob = tool({"bk-encode", "--key", kKey12}, kWorked).out;
    std::string tampered = blob;
    tampered[17 + 2] ^= 0x01;
    // Bad hex after more than one chunk has been decoded and written.
    const std::string lateBadHex = std::string(3 * 65536, 'a') + "zz";
    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        {{"decode", "--key", "41", "--hex"}, lateBadHex},
        {{"bk-decode"}, tampered},
        {{"bk-encode", "--key", "0102"}, "{}"},
        {{"encode", "--key", "4"}, "data"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", path("out")});
        EXPECT_NE(tool(args, c.input).status, 0) << args[0];
        EXPECT_EQ(get("out"), "good") << args[0];
        EXPECT_EQ(files(), std::vector<std::string>{"out"}) << args[0] << ": no temporary left";
    }
    // Reading and replacing one file works, since the output goes elsewhere first.
    put("data", "hello");
    ASSERT_EQ(tool({"encode", "--key", "41", path("data"), "-o", path("data")}).status, 0);
    EXPECT_EQ(tool({"decode", "--key", "41", path("data")}).out, "hello");
    EXPECT_EQ(files(), (std::vector<std::string>{"data", "out"}));
}

// What -o finds at its path keeps its kind, its links and its mode.
class CliOutput : public Cli {
protected:
    // The bytes "hello" encodes to under key 41, which every case writes.
    const std::string encoded = tool({"encode", "--key", "41"}, "hello").out;
    static Result encodeTo(const std::string &out) {
        return tool({"encode", "--key", "41", "-o", out}, "hello");
    }
    struct stat info(const std::string &name, bool follow = false) const {
        struct stat st {};
        const int rc = follow ? stat(path(name).c_str(), &st) : lstat(path(name).c_str(), &st);
        EXPECT_EQ(rc, 0) << name << ": " << std::strerror(errno);
        return st;
    }
};

TEST_F(CliOutput, SymbolicLinksAreFollowedAndStay) {
    ASSERT_EQ(encoded.size(), 5u);
    fs::create_directory(dir_ / "sub");
    put("sub/target", "old content");
    struct Case {
        std::string link, pointsTo, target; // target: the file that gets the bytes
    };
    const Case cases[] = {
        {"relative", "sub/target", "sub/target"},
        {"absolute", path("sub/target"), "sub/target"},
        {"sub/chain", "../relative", "sub/target"}, // a link to a link, from another folder
        {"dangling", "sub/new-file", "sub/new-file"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(symlink(c.pointsTo.c_str(), path(c.link).c_str()), 0) << c.link;
        put("sub/target", "old content");
        const Result r = encodeTo(path(c.link));
        EXPECT_EQ(r.status, 0) << c.link << ": " << r.err;
        EXPECT_TRUE(S_ISLNK(info(c.link).st_mode)) << c.link << ": still a link";
        EXPECT_EQ(fs::read_symlink(path(c.link)), c.pointsTo) << c.link;
        EXPECT_EQ(get(c.target), encoded) << c.link;
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"absolute", "dangling", "relative", "sub"}))
        << "no temporary left";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "sub"), {}), 3);
}

// The owner and group are given to another user first where the test may
// (as root), so that an output left with the runner's own would show.
TEST_F(CliOutput, ExistingFilesKeepTheirModeAndOwner) {
    const bool root = geteuid() == 0;
    gid_t otherGroup = getegid();
    if (!root) {
        // A supplementary group of the runner's, if it has one.
        std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)) + 1);
        groups.resize(
            static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
        for (const gid_t g : groups)
            if (g != getegid()) otherGroup = g;
    }
    const uid_t owner = root ? 4242 : getuid();
    const gid_t group = root ? 4243 : otherGroup;
    std::vector<mode_t> modes = {0600u, 0640u, 0604u, 0755u, 0700u};
    if (root) modes.insert(modes.end(), {04755u, 02755u}); // set-ID bits stay with their owner
    for (const mode_t mode : modes) {
        put("file", "old");
        ASSERT_EQ(chown(path("file").c_str(), owner, group), 0) << std::strerror(errno);
        ASSERT_EQ(chmod(path("file").c_str(), mode), 0);
        const Result r = encodeTo(path("file"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(get("file"), encoded);
        EXPECT_EQ(info("file").st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(info("file").st_uid, owner) << std::oct << mode;
        EXPECT_EQ(info("file").st_gid, group) << std::oct << mode;
    }
    // A new file gets the mode a plain create gives it.
    for (const auto &[mask, mode] : {std::pair{022u, 0644u}, std::pair{077u, 0600u}}) {
        fs::remove(dir_ / "new");
        const mode_t saved = umask(mask);
        const Result r = encodeTo(path("new"));
        umask(saved);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(info("new").st_mode & 07777, mode) << "umask " << std::oct << mask;
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"file", "new"}));
}

TEST_F(CliOutput, HardLinksAreWrittenInPlace) {
    // Longer than the new content: the old tail must go.
    put("a", "old content, longer than the new");
    ASSERT_EQ(link(path("a").c_str(), path("b").c_str()), 0);
    ASSERT_EQ(chmod(path("a").c_str(), 0600), 0);
    const ino_t inode = info("a").st_ino;
    const Result r = encodeTo(path("a"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("a"), encoded);
    EXPECT_EQ(get("b"), encoded) << "every name sees the new content";
    EXPECT_EQ(info("b").st_ino, inode);
    EXPECT_EQ(info("a").st_nlink, 2u);
    EXPECT_EQ(info("a").st_mode & 07777, 0600u);

    // A failed run leaves every name with the old content...
    const std::string lateBadHex = std::string(3 * 65536, 'a') + "zz";
    EXPECT_EQ(tool({"decode", "--key", "41", "--hex", "-o", path("b")}, lateBadHex).status, 1);
    EXPECT_EQ(get("a"), encoded);
    // ...and reading the very file being replaced still works.
    put("c", "plain text");
    ASSERT_EQ(link(path("c").c_str(), path("d").c_str()), 0);
    EXPECT_EQ(tool({"encode", "--key", "41", path("c"), "-o", path("d")}).status, 0);
    EXPECT_EQ(tool({"decode", "--key", "41", path("c")}).out, "plain text");
    EXPECT_EQ(files(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// A folder the user cannot write may hold a file the user can: that file is
// rewritten in place, its bytes collected in the temporary folder. As root,
// which every folder lets in, the tool runs as another user.
TEST_F(CliOutput, FileInAFolderClosedToTheUser) {
    std::string runAs;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root";
        runAs = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    }
    fs::create_directory(dir_ / "closed");
    fs::create_directory(dir_ / "tmp");
    ASSERT_EQ(chmod(path("tmp").c_str(), 0777), 0);
    put("closed/open", "old content, longer than the new");
    put("closed/shut", "old");
    ASSERT_EQ(chmod(path("closed/open").c_str(), 0646), 0);
    ASSERT_EQ(chmod(path("closed/shut").c_str(), 0444), 0);
    ASSERT_EQ(chmod(path("closed").c_str(), 0555), 0);
    // Open again however the test ends, so that the fixture can remove it.
    const std::shared_ptr<void> reopen(nullptr,
                                       [&](void *) { chmod(path("closed").c_str(), 0755); });
    const ino_t inode = info("closed/open").st_ino;
    const auto run = [&](const std::string &args, const std::string &input) {
        return shell("printf '" + input + "' | TMPDIR='" + path("tmp") + "' " + runAs + "ruvedaz " +
                     args);
    };
    const auto closedFiles = [&] {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir_ / "closed"))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };

    const Result r = run("encode --key 41 -o '" + path("closed/open") + "'", "hello");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("closed/open"), encoded);
    EXPECT_EQ(info("closed/open").st_ino, inode);
    EXPECT_EQ(info("closed/open").st_mode & 07777, 0646u);

    // A failed run leaves the old content.
    EXPECT_EQ(run("decode --key 41 --hex -o '" + path("closed/open") + "'", "ca zz").status, 1);
    EXPECT_EQ(get("closed/open"), encoded);

    struct Refused {
        std::string name, message;
    };
    for (const Refused &c :
         {Refused{"shut", "Permission denied"}, Refused{"new", "Permission denied"}}) {
        const Result no = run("encode --key 41 -o '" + path("closed/" + c.name) + "'", "hello");
        EXPECT_EQ(no.status, 4) << c.name;
        EXPECT_EQ(no.err, "ruvedaz encode: cannot write '" + path("closed/" + c.name) +
                              "': " + c.message + "\n");
    }
    EXPECT_EQ(get("closed/shut"), "old");
    EXPECT_EQ(closedFiles(), (std::vector<std::string>{"open", "shut"}));
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "no temporary left";
}

TEST_F(CliOutput, FifoIsWrittenToItsReader) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // The test's own write end keeps the reader from waiting for ever if the
    // tool never opens the FIFO; the reader holds the FIFO itself, whatever
    // becomes of its name.
    const int keep = open(path("fifo").c_str(), O_RDWR);
    const int in = open(path("fifo").c_str(), O_RDONLY);
    ASSERT_GE(keep, 0);
    ASSERT_GE(in, 0);
    std::future<std::string> reader = std::async(std::launch::async, [in] {
        std::string got;
        char buf[65536];
        for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        close(in);
        return got;
    });
    const Bytes data = randomBytes(300000, 5); // more than a pipe holds
    const Result r = tool({"encode", "--key", kKey12, "-o", path("fifo")}, str(data));
    close(keep);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reader.get(), str(ruvedaz::encode(data, ruvedaz::Key(unhex(kKey12)))));
    EXPECT_TRUE(S_ISFIFO(info("fifo").st_mode));
    EXPECT_EQ(files(), std::vector<std::string>{"fifo"});
}

TEST_F(CliOutput, SocketIsConnectedTo) {
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = path("sock");
    ASSERT_LT(name.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
    ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server, 1), 0);
    std::future<std::string> peer = std::async(std::launch::async, [server] {
        // Bounded, so that a tool that never connects fails the test.
        pollfd p{server, POLLIN, 0};
        const int fd = poll(&p, 1, 20000) == 1 ? accept(server, nullptr, nullptr) : -1;
        std::string got;
        char buf[4096];
        for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        if (fd >= 0) close(fd);
        return got;
    });
    const Result r = encodeTo(name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(peer.get(), encoded);
    close(server);
    EXPECT_TRUE(S_ISSOCK(info("sock").st_mode));
}

// Device nodes made here, with the numbers of the null and full devices.
TEST_F(CliOutput, CharacterDevicesAreWrittenNotReplaced) {
    if (mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod: " << std::strerror(errno) << " (needs CAP_MKNOD)";
    const Result r = encodeTo(path("null"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISCHR(info("null").st_mode)) << "still the device";
    EXPECT_EQ(info("null").st_rdev, makedev(1, 3));

    ASSERT_EQ(mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    const Result full = encodeTo(path("full"));
    EXPECT_EQ(full.status, 4);
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
    EXPECT_TRUE(S_ISCHR(info("full").st_mode));
    EXPECT_EQ(files(), (std::vector<std::string>{"full", "null"}));
}

TEST_F(CliOutput, DirectoryIsRefused) {
    fs::create_directory(dir_ / "d");
    const Result r = encodeTo(path("d"));
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "ruvedaz encode: cannot write '" + path("d") + "': Is a directory\n");
    EXPECT_EQ(files(), std::vector<std::string>{"d"});
}

// A pseudo-terminal of the test's own.
class Pty {
public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        name_ = ptsname(master_);
        slave_ = open(name_.c_str(), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    [[nodiscard]] bool ok() const { return slave_ >= 0; }
    [[nodiscard]] int slave() const { return slave_; }
    [[nodiscard]] const std::string &name() const { return name_; }
    // What has reached the terminal so far.
    std::string drain() const {
        std::string got;
        char buf[4096];
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int master_ = -1, slave_ = -1;
    std::string name_;
};

TEST_F(Cli, BinaryOutputToATerminalIsRefused) {
    const Pty pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    const std::string blobHex = tool({"bk-encode", "--key", kKey12, "--hex"}, kWorked).out;
    struct Case {
        std::vector<std::string> args;
        std::string input;
        bool refused;
    };
    const Case cases[] = {
        {{"encode", "--key", "41"}, "hello", true},
        {{"bk-encode", "--key", kKey12}, kWorked, true},
        {{"encode", "--key", "41", "--hex"}, "hello", false},
        {{"bk-encode", "--key", kKey12, "--hex"}, kWorked, false},
        {{"decode", "--key", "41"}, "hello", false}, // the user's own data
        {{"bk-decode", "--hex"}, blobHex, false},
        {{"check", "--value"}, kWorked, false},
    };
    for (const Case &c : cases) {
        const Result r = tool(c.args, c.input, pty.slave());
        const std::string shown = c.args[0] + (c.args.size() > 2 ? " " + c.args.back() : "");
        const std::string seen = pty.drain();
        if (c.refused) {
            EXPECT_EQ(r.status, 2) << shown;
            EXPECT_EQ(seen, "") << shown << ": nothing reaches the terminal";
            EXPECT_EQ(r.err, "ruvedaz " + c.args[0] +
                                 ": binary output to a terminal: write it to a file with -o "
                                 "FILE, or as text with --hex (see 'ruvedaz " +
                                 c.args[0] + " --help')\n");
        } else {
            EXPECT_EQ(r.status, 0) << shown << r.err;
            EXPECT_NE(seen, "") << shown;
        }
    }
}

// A terminal named with -o is the user's explicit choice: even raw bytes go
// there. The terminal is the test's own pseudo-terminal, by the name the
// system gives it (Linux opens one through no other node).
TEST_F(Cli, ATerminalNamedWithOIsWritten) {
    const Pty pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.slave(), &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &raw), 0);
    const std::string encoded = tool({"encode", "--key", "41"}, "hello").out;
    for (const auto &[args, expected] :
         {std::pair{std::vector<std::string>{"encode", "--key", "41"}, encoded},
          std::pair{std::vector<std::string>{"decode", "--key", "41"}, std::string("hello")}}) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"-o", pty.name()});
        const Result r = tool(all, args[0] == "encode" ? "hello" : encoded);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(pty.drain(), expected) << args[0];
    }
    EXPECT_TRUE(files().empty());
}

// A run ended by a signal leaves the old file and no temporary one.
TEST_F(Cli, ASignalLeavesTheOldFile) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        put("out", "good");
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, in[0]);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        // The signal's default action in the child, whatever the test
        // runner ignores.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        std::vector<std::string> argv = {kTool, "encode", "--key", "41", "-o", path("out")};
        std::vector<char *> args;
        args.reserve(argv.size() + 1);
        for (std::string &a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, kTool.c_str(), &actions, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(in[0]);
        ASSERT_EQ(rc, 0) << std::strerror(rc);
        // Some data, and the input held open: the run is under way.
        EXPECT_EQ(write(in[1], "data", 4), 4);
        for (int i = 0; i < 1000 && files().size() < 2; ++i) usleep(10000);
        EXPECT_EQ(files().size(), 2u) << sig << ": the temporary file beside the output";
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        close(in[1]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": " << status;
        EXPECT_EQ(get("out"), "good") << sig;
        EXPECT_EQ(files(), std::vector<std::string>{"out"}) << sig;
    }
}

// Every example of every --help runs as it stands, in a folder holding the
// files it names, and sends nothing but text to the terminal.
TEST_F(Cli, HelpExamplesRunAndShowOnlyText) {
    const Pty pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    const Bytes data = randomBytes(1000, 9);
    put("plain.bin", str(data));
    put("tail.bin", str(data).substr(3));
    ASSERT_EQ(tool({"encode", "--seed", hex(kKeyVectors[0].seed), path("plain.bin"), "-o",
                    path("wire.bin")})
                  .status,
              0);
    const std::string blob = tool({"bk-encode", "--key", kKey12}, kWorked).out;
    put("blob.bin", blob);
    put("blob.hex", hex(asBytes(blob)) + "\n");
    put("text.txt", kWorked + "12755}");
    // What the scan examples look in: each holds a blob.
    put("dump.bin", str(data) + blob);
    put("disk.img", blob + str(data));
    fs::create_directories(path("old-blobs"));
    put("old-blobs/a.dat", blob);
    int examples = 0;
    for (const char *cmd :
         {"seed", "key", "encode", "decode", "bk-encode", "bk-decode", "check", "scan"}) {
        const std::string help = tool({cmd, "--help"}).out;
        const std::size_t from = help.find("Example");
        ASSERT_NE(from, std::string::npos) << cmd;
        std::size_t at = help.find('\n', from);
        while (at != std::string::npos && help.compare(at + 1, 2, "  ") == 0) {
            const std::size_t end = help.find('\n', at + 1);
            const std::string line = help.substr(at + 3, end - at - 3);
            at = end;
            if (line.find("ruvedaz ") == std::string::npos) continue;
            ++examples;
            const Result r = shell("cd '" + dir_.string() + "' && " + line, pty.slave());
            EXPECT_EQ(r.status, 0) << line << ": " << r.err;
            const std::string seen = pty.drain();
            EXPECT_TRUE(std::all_of(
                seen.begin(), seen.end(),
                [](char c) { return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n'; }))
                << line << " showed " << hex(asBytes(seen));
        }
    }
    EXPECT_GE(examples, 16);
}

TEST_F(Cli, EverySubcommandHasHelpWithExamples) {
    for (const char *cmd : {"seed", "key", "encode", "decode", "bk-encode", "bk-decode", "check"}) {
        const Result r = tool({cmd, "--help"});
        EXPECT_EQ(r.status, 0) << cmd;
        EXPECT_NE(r.out.find("Example"), std::string::npos) << cmd;
        EXPECT_NE(r.out.find(std::string("ruvedaz ") + cmd), std::string::npos) << cmd;
    }
    const Result top = tool({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("Exit status"), std::string::npos);
}

} // namespace

// ruvedaz scan over a file of random bytes with a blob and a message in it.
class CliScan : public Cli {
protected:
    void SetUp() override {
        Cli::SetUp();
        blob_ = tool({"bk-encode", "--key", kKey12}, kWorked).out;
        const std::string text = kWorked + "12755}";
        message_ = tool({"encode", "--key", "a1b2c3"}, text).out;
        const Bytes noise = randomBytes(20000, 21);
        content_ = str(noise).substr(0, 5000) + blob_ + str(noise).substr(5000, 7000) + message_ +
                   str(noise).substr(12000);
        put("dump.bin", content_);
        put("noise.bin", str(noise));
    }
    std::string blob_, message_, content_;
};

// The worked member text with its check value, as a JSON string.
const std::string kWorkedJson = "\"{\\\"a\\\":\\\"1\\\",\\\"c\\\":12755}\"";

TEST_F(CliScan, JsonLinesNameEachFinding) {
    const Result r = tool({"scan", "--json", "--key", "a1b2c3", path("dump.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = "{\"file\":\"" + path("dump.bin") + "\",";
    EXPECT_EQ(r.out, file + "\"kind\":\"blob\",\"offset\":5000,\"length\":" +
                         std::to_string(blob_.size()) + ",\"key\":\"" + kKey12 +
                         "\",\"key_source\":\"blob_header\",\"key_source_offset\":null,"
                         "\"verified\":true,\"time\":null,\"time_last\":null,\"time_count\":null,"
                         "\"score\":0.421,\"flow\":null,"
                         "\"frame\":null,\"text\":" +
                         kWorkedJson + "}\n" + file +
                         "\"kind\":\"message\",\"offset\":" + std::to_string(12000 + blob_.size()) +
                         ",\"length\":" + std::to_string(message_.size()) +
                         ",\"key\":\"a1b2c3\",\"key_source\":\"user\",\"key_source_offset\":null,"
                         "\"verified\":true,\"time\":null,\"time_last\":null,\"time_count\":null,"
                         "\"score\":0.421,\"flow\":null,"
                         "\"frame\":null,\"text\":" +
                         kWorkedJson + "}\n");
    const Result table = tool({"scan", "--key", "a1b2c3", path("dump.bin")});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("OFFSET"), std::string::npos);
    EXPECT_NE(table.out.find("{\"a\":\"1\",\"c\":12755}"), std::string::npos) << table.out;
}

// A message whose seed (2026-03-01T10:20:30Z) is not in the file: found
// under the key of its second only within a key window that holds it.
TEST_F(CliScan, KeyWindowFindsAMessageWithoutItsSeed) {
    const std::string seed = "00087e3b0002010a141e";
    const std::string message = tool({"encode", "--seed", seed}, kWorked + "12755}").out;
    const Bytes noise = randomBytes(9000, 5);
    put("seedless.bin", str(noise).substr(0, 4000) + message + str(noise).substr(4000));
    const Result r = tool({"scan", "--json", "--key-window", "2026-03-01T10:00..2026-03-01T11:00",
                           path("seedless.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"offset\":4000,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"key_source\":\"time\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"time\":\"2026-03-01T10:"), std::string::npos) << r.out;
    const struct {
        const char *window;
        int status;
        const char *says;
    } cases[] = {
        {"2026-03-01T11:00..2026-03-01T12:00", 6, "nothing found"},
        {"none", 6, "nothing found"},
        {"2026-03-01", 1, "--key-window: START..END or none, got '2026-03-01'"},
        {"2026-03-02..2026-03-01", 1, "ends (2026-03-01T00:00:00Z) before it starts"},
        {"2026-03-01..2026-03-10", 1, "at most 691200 (8 days)"},
    };
    for (const auto &c : cases) {
        const Result other = tool({"scan", "--key-window", c.window, path("seedless.bin")});
        EXPECT_EQ(other.status, c.status) << c.window << ": " << other.err;
        EXPECT_NE(other.err.find(c.says), std::string::npos) << c.window << ": " << other.err;
    }
}

TEST_F(CliScan, NothingFoundHasItsOwnStatus) {
    const Result r = tool({"scan", path("noise.bin")});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ruvedaz scan: nothing found\n");
    EXPECT_EQ(tool({"scan", "-"}, str(randomBytes(3000, 2))).status, 6);
    EXPECT_EQ(tool({"scan", "-"}, content_).status, 0);
}

// Every line is valid UTF-8 JSON whatever the bytes of a name or a text:
// what is not UTF-8 shows as U+FFFD, with the bytes in hex beside it.
TEST_F(CliScan, JsonEscapesNamesAndTextsOfAnyBytes) {
    struct Case {
        std::string name;
        std::string shown; // the name in the line, after the folder's path
    };
    for (const Case &c :
         {Case{"back\\slash", "back\\\\slash\""}, Case{"quote\"d", "quote\\\"d\""},
          Case{"line\nend", "line\\u000aend\""}, Case{"caf\xc3\xa9", "caf\xc3\xa9\""},
          Case{"caf\xe9", "caf\\ufffd\",\"file_hex\":\"" + hex(asBytes(path("caf\xe9"))) + "\""}}) {
        put(c.name, blob_);
        const Result r = tool({"scan", "--json", path(c.name)});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string start = "{\"file\":\"" + path("") + c.shown + ",\"kind\":\"blob\"";
        EXPECT_TRUE(r.out.starts_with(start)) << r.out;
        fs::remove(path(c.name));
    }
    // Member text that is not UTF-8 verifies as any other bytes do.
    const std::string text = "{\"n\":\"caf\xe9\",\"c\":";
    put("latin1.bin", tool({"bk-encode", "--key", kKey12}, text).out);
    const Result r = tool({"scan", "--json", path("latin1.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string completed = tool({"check", "--value"}, text).out;
    const std::string full = text + completed.substr(0, completed.size() - 1) + "}";
    EXPECT_NE(r.out.find(",\"text\":\"{\\\"n\\\":\\\"caf\\ufffd\\\",\\\"c\\\":" +
                         completed.substr(0, completed.size() - 1) + "}\",\"text_hex\":\"" +
                         hex(asBytes(full)) + "\"}\n"),
              std::string::npos)
        << r.out;
}

// --format csv: the columns of --json under a header, quoted as RFC 4180
// has it, and a row for a file that failed.
TEST_F(CliScan, CsvHasTheJsonColumns) {
    const Result r = tool({"scan", "--format", "csv", path("dump.bin"), path("missing.bin")});
    EXPECT_EQ(r.status, 4);
    const std::string dump = path("dump.bin");
    EXPECT_EQ(r.out,
              "file,kind,offset,length,key,key_source,key_source_offset,verified,time,"
              "time_last,time_count,score,flow,frame,text,error\n" +
                  dump + ",blob,5000," + std::to_string(blob_.size()) + "," + kKey12 +
                  ",blob_header,,true,,,,0.421,,,\"{\"\"a\"\":\"\"1\"\",\"\"c\"\":12755}\",\n" +
                  path("missing.bin") + ",,,,,,,,,,,,,,,cannot open '" + path("missing.bin") +
                  "': No such file or directory\n");
    EXPECT_EQ(tool({"scan", "--format", "xml", dump}).status, 2);
    EXPECT_EQ(tool({"scan", "--format", "csv", "--json", dump}).status, 2);
}

// The table: a column each for verified and the score, no key source for a
// seed, and every row's columns under their headings when the offsets are
// longer than the headings.
TEST_F(CliScan, TableColumnsStayAligned) {
    const std::string seed = str(kKeyVectors[0].seed, sizeof kKeyVectors[0].seed);
    const std::string message =
        tool({"encode", "--seed", hex(asBytes(seed))}, kWorked + "12755}").out;
    std::string content = str(randomBytes(1100000, 5));
    content.replace(5000, blob_.size(), blob_);
    content.replace(1040000, seed.size(), seed);
    content.replace(1050000, message.size(), message);
    put("big.bin", content);
    const Result r = tool({"scan", path("big.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4U) << r.out;
    const std::string &header = lines[0];
    const auto column = [&](const std::string &line, const char *heading) {
        const std::size_t at = header.find(heading);
        return at < line.size() ? line.substr(at) : std::string();
    };
    EXPECT_TRUE(column(lines[1], "KIND").starts_with("blob ")) << r.out;
    EXPECT_TRUE(column(lines[1], "VERIFIED").starts_with("yes ")) << r.out;
    EXPECT_TRUE(column(lines[1], "SCORE").starts_with("0.42 ")) << r.out;
    EXPECT_TRUE(column(lines[2], "OFFSET").starts_with("1040000 seed ")) << r.out;
    EXPECT_TRUE(column(lines[2], "VERIFIED").starts_with("-  ")) << r.out;
    EXPECT_TRUE(column(lines[2], "KEY SOURCE").starts_with("- ")) << r.out;
    EXPECT_TRUE(column(lines[3], "OFFSET").starts_with("1050000 message ")) << r.out;
    EXPECT_TRUE(column(lines[3], "KEY SOURCE").starts_with("seed at offset 1040000 ")) << r.out;
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(column(lines[i], "PREVIEW").starts_with(i == 2 ? "20" : "{\"a\"")) << r.out;
}

TEST_F(CliScan, ExtractNamesFilesAfterTheFinding) {
    const std::string dir = path("found");
    const Result r = tool({"scan", "--key", "a1b2c3", "--extract", dir, path("dump.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    const std::string blobName = "000001-dump.bin-5000-blob.bin";
    const std::string messageName =
        "000001-dump.bin-" + std::to_string(12000 + blob_.size()) + "-message.bin";
    EXPECT_EQ(names, (std::vector<std::string>{messageName, blobName}));
    EXPECT_EQ(get("found/" + blobName), kWorked + "12755}");
    EXPECT_EQ(get("found/" + messageName), kWorked + "12755}");
}

// What lies at a name, a file of an earlier run or a link planted there, is
// never replaced nor written through: that finding fails, the others are
// written, and the run ends with status 4.
TEST_F(CliScan, ExtractNeverReplacesAnything) {
    const std::string dir = path("found");
    fs::create_directories(dir);
    put("elsewhere", "keep");
    put("found/000001-dump.bin-5000-blob.bin", "earlier");
    fs::create_symlink(
        path("elsewhere"),
        path("found/000001-dump.bin-" + std::to_string(12000 + blob_.size()) + "-message.bin"));
    const Result r = tool({"scan", "--key", "a1b2c3", "--extract", dir, path("dump.bin"), "-"},
                          blob_ + message_);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_NE(r.err.find("000001-dump.bin-5000-blob.bin' exists: not replaced"), std::string::npos)
        << r.err;
    EXPECT_EQ(get("found/000001-dump.bin-5000-blob.bin"), "earlier");
    EXPECT_EQ(get("elsewhere"), "keep");
    EXPECT_TRUE(fs::is_symlink(
        path("found/000001-dump.bin-" + std::to_string(12000 + blob_.size()) + "-message.bin")));
    // Standard input's findings, after the refusals, are written.
    EXPECT_EQ(get("found/000002-stdin-0-blob.bin"), kWorked + "12755}");
}

TEST_F(CliScan, BadArgumentsAreReported) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    };
    for (const Case &c :
         {Case{{"--key", "zz"}, 1, "--key"}, Case{{"--key", ""}, 1, "--key"},
          Case{{"--seed", "0008"}, 1, "10 bytes"}, Case{{"--since", "yesterday"}, 1, "--since"},
          Case{{"--jobs", "x"}, 2, "--jobs"}}) {
        std::vector<std::string> args = {"scan"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(path("dump.bin"));
        const Result r = tool(args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(tool({"scan", path("missing.bin")}).status, 4);
    const Result window =
        tool({"scan", "--since", "2027-01-02", "--until", "2027-01-01", path("dump.bin")});
    EXPECT_EQ(window.status, 2);
    EXPECT_NE(window.err.find("--since 2027-01-02 is later than --until 2027-01-01"),
              std::string::npos)
        << window.err;
}

// A repeatable option takes one value at each occurrence: the file names
// after it are files, in every spelling of the option.
TEST_F(CliScan, KeyAndSeedTakeOneValueEach) {
    put("copy.bin", content_);
    const std::string seed = hex(std::span(kKeyVectors[0].seed));
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--key", "a1b2c3"},
          {"--key=a1b2c3"},
          {"-k", "a1b2c3"},
          {"--key", "a1b2c3", "--seed", seed},
          {"--seed=" + seed, "--key", "a1b2c3"},
          {"-s", seed, "-k", "a1b2c3", "--key", "0102"}}) {
        std::vector<std::string> args = {"scan", "--json"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(path("dump.bin"));
        args.push_back(path("copy.bin"));
        const Result r = tool(args);
        EXPECT_EQ(r.status, 0) << options[0] << ": " << r.err;
        for (const char *file : {"dump.bin", "copy.bin"})
            EXPECT_NE(r.out.find("{\"file\":\"" + path(file) + "\",\"kind\":\"message\""),
                      std::string::npos)
                << options[0] << " " << file << ": " << r.out;
    }
    // As a shell expands a pattern.
    const Result glob = shell("cd '" + dir_.string() + "' && ruvedaz scan --key a1b2c3 *.bin");
    EXPECT_EQ(glob.status, 0) << glob.err;
    EXPECT_NE(glob.out.find("copy.bin:\n"), std::string::npos) << glob.out;
    EXPECT_NE(glob.out.find("dump.bin:\n"), std::string::npos) << glob.out;
    EXPECT_NE(glob.out.find("noise.bin:\nnothing found\n"), std::string::npos) << glob.out;
}

// A file that cannot be read is reported and the others are scanned; the
// status says the worst that happened, in a fixed order: 4 (a file could
// not be read or written) before 1 (bad input), before 0 (found) and 6.
TEST_F(CliScan, AFailingFileDoesNotEndTheRun) {
    const std::string missing = path("missing.bin");
    const Result r = tool({"scan", missing, path("dump.bin"), path("noise.bin")});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "ruvedaz scan: cannot open '" + missing + "': No such file or directory\n");
    EXPECT_NE(r.out.find("blob header"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("missing.bin"), std::string::npos) << r.out;

    const Result json = tool({"scan", "--json", path("dump.bin"), missing});
    EXPECT_EQ(json.status, 4);
    const std::string errorLine = "{\"file\":\"" + missing + "\",\"error\":\"cannot open '" +
                                  missing + "': No such file or directory\"}\n";
    ASSERT_GE(json.out.size(), errorLine.size());
    EXPECT_EQ(json.out.substr(json.out.size() - errorLine.size()), errorLine);
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 2) << json.out;

    struct Case {
        std::vector<std::string> files;
        int status;
    };
    for (const Case &c : {Case{{"dump.bin", "noise.bin"}, 0}, Case{{"noise.bin", "noise.bin"}, 6},
                          Case{{"noise.bin", "missing.bin"}, 4}}) {
        std::vector<std::string> args = {"scan"};
        for (const std::string &f : c.files) args.push_back(path(f));
        EXPECT_EQ(tool(args).status, c.status) << c.files[0] << " " << c.files[1];
    }
}

#ifdef RUVEDAZ_HAVE_PCAP
// A capture is known by its content: findings name their flow and frame,
// and a damaged capture gives its findings, then the frame of the damage.
TEST_F(CliScan, CapturesNameFlowAndFrame) {
    using namespace ruvedaz::test;
    const std::string seed = str(kKeyVectors[0].seed, sizeof kKeyVectors[0].seed);
    const std::string key = hex(unhex(tool({"key", hex(asBytes(seed))}).out));
    const std::string message =
        tool({"encode", "--seed", hex(asBytes(seed))}, kWorked + "12755}").out;
    const Address client = ipv4(10, 0, 0, 1), server = ipv4(10, 0, 0, 2);
    for (const bool damaged : {false, true}) {
        const std::string file = path(damaged ? "damaged.pcap" : "trace.pcap");
        {
            CaptureFile capture(file, DLT_EN10MB);
            TcpConversation conv(capture, kEthernet, client, 40000, server, 80);
            conv.handshake();                                      // frames 1-3
            conv.send(0, 0, "HELLO ");                             // 4
            conv.send(0, 6, seed);                                 // 5
            conv.send(0, 16, message);                             // 6
            if (damaged) capture.addRaw(4000, 4000, Bytes(10, 0)); // 7: cut in mid-record
        }
        const Result r = tool({"scan", "--json", file});
        EXPECT_EQ(r.status, damaged ? 1 : 0) << r.err;
        const std::string flow = "\"flow\":\"tcp 10.0.0.1:40000 > 10.0.0.2:80\"";
        EXPECT_NE(r.out.find("\"kind\":\"seed\",\"offset\":6,\"length\":10"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(flow + ",\"frame\":5,"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"kind\":\"message\",\"offset\":16,\"length\":" +
                             std::to_string(message.size()) + ",\"key\":\"" + key +
                             "\",\"key_source\":\"seed\",\"key_source_offset\":6,"
                             "\"verified\":true"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(flow + ",\"frame\":6,"), std::string::npos) << r.out;
        if (damaged) {
            // The key window of the frames read, then the damage, once.
            EXPECT_NE(r.err.find("frame 7"), std::string::npos) << r.err;
            EXPECT_TRUE(r.err.starts_with("ruvedaz scan: " + file + ": keys of the capture's time"))
                << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        }
    }
    // The same capture through a pipe is known by its first bytes too.
    const Result file = tool({"scan", "--json", path("trace.pcap")});
    const Result piped = tool({"scan", "--json", "-"}, get("trace.pcap"));
    ASSERT_EQ(piped.status, 0) << piped.err;
    // Built anew rather than replaced in place, which GCC 12 at -O3 takes
    // for an overlapping copy (-Wrestrict).
    const std::string name = path("trace.pcap");
    std::string expected;
    for (std::size_t at = 0;;) {
        const std::size_t hit = file.out.find(name, at);
        expected.append(file.out, at, hit == std::string::npos ? hit : hit - at);
        if (hit == std::string::npos) break;
        expected += '-';
        at = hit + name.size();
    }
    EXPECT_EQ(piped.out, expected);
}

// A message under a seed that the other side sent says so in the table.
TEST_F(CliScan, TableNamesASeedFromTheOtherDirection) {
    using namespace ruvedaz::test;
    const std::string seed = str(kKeyVectors[0].seed, sizeof kKeyVectors[0].seed);
    const std::string message =
        tool({"encode", "--seed", hex(asBytes(seed))}, kWorked + "12755}").out;
    {
        CaptureFile capture(path("talk.pcap"), DLT_EN10MB);
        TcpConversation conv(capture, kEthernet, ipv4(10, 0, 0, 1), 40000, ipv4(10, 0, 0, 2), 80);
        conv.handshake();
        conv.send(0, 0, seed);
        conv.send(1, 0, "OK " + message);
    }
    const Result r = tool({"scan", path("talk.pcap")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("tcp 10.0.0.2:80 > 10.0.0.1:40000, frame 5:\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("seed at offset 0 (other direction)"), std::string::npos) << r.out;
}

// After a capture's findings, in every format, a note names the key window
// its scan tried, or why there was none; raw bytes get no such note.
TEST_F(CliScan, SaysWhichKeyWindowACaptureTried) {
    using namespace ruvedaz::test;
    const Bytes datagram =
        ethernet(ipPacket(ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 2), 17, udpHeader(5000, 6000, "hi")));
    {
        CaptureFile timed(path("timed.pcap"), DLT_EN10MB);
        timed.add(datagram);
        timed.wait(7200);
        timed.add(datagram);
        CaptureFile untimed(path("untimed.pcap"), DLT_EN10MB);
        untimed.addRaw(static_cast<uint32_t>(datagram.size()),
                       static_cast<uint32_t>(datagram.size()), datagram);
    }
    // 1700000000 is 2023-11-14T22:13:20Z; the second frame comes 7201 s later.
    const std::string tried = "keys of the capture's time tried: "
                              "2023-11-13T22:13:20Z..2023-11-15T00:13:21Z";
    const struct {
        std::vector<std::string> args;
        std::string file;
        std::string says; // empty: no note at all
    } cases[] = {
        {{}, "timed.pcap", tried},
        {{"--json"}, "timed.pcap", tried},
        {{"--format", "csv"}, "timed.pcap", tried},
        {{"--key-window", "2026-03-01..2026-03-02"},
         "timed.pcap",
         "keys of the time window tried: 2026-03-01T00:00:00Z..2026-03-02T00:00:00Z"},
        {{"--key-window", "none"},
         "timed.pcap",
         "no keys of the capture's time tried (none asked)"},
        {{}, "untimed.pcap", "no keys of the capture's time tried: no frame carries a time"},
        {{}, "noise.bin", ""},
        {{"--key-window", "2026-03-01..2026-03-02"}, "noise.bin", ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"scan"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(path(c.file));
        const Result r = tool(args);
        const std::string shown = c.file + " " + (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(r.status, 6) << shown << ": " << r.err;
        const std::string nothing = "ruvedaz scan: nothing found\n";
        EXPECT_EQ(r.err,
                  (c.says.empty() ? "" : "ruvedaz scan: " + path(c.file) + ": " + c.says + "\n") +
                      nothing)
            << shown;
    }
}

// Captures with a message under a user's key, each in a file of its own,
// named by a shell pattern after --key.
TEST_F(CliScan, KeyBeforeAPatternOfCaptures) {
    using namespace ruvedaz::test;
    for (const char *name : {"a.pcap", "b.pcap"}) {
        CaptureFile capture(path(name), DLT_EN10MB);
        TcpConversation conv(capture, kEthernet, ipv4(10, 0, 0, 1), 40000, ipv4(10, 0, 0, 2), 80);
        conv.handshake();
        conv.send(0, 0, message_);
    }
    const Result r = shell("cd '" + dir_.string() + "' && ruvedaz scan --key a1b2c3 --json *.pcap");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *name : {"a.pcap", "b.pcap"})
        EXPECT_NE(r.out.find(std::string("{\"file\":\"") + name + "\",\"kind\":\"message\""),
                  std::string::npos)
            << r.out;
}

// The status of damage beside other outcomes, and messages that name the
// file once.
TEST_F(CliScan, DamagedCapturesAmongOtherFiles) {
    using namespace ruvedaz::test;
    {
        CaptureFile capture(path("damaged.pcap"), DLT_EN10MB);
        capture.add(framed(kEthernet, ipPacket(ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 2), 17,
                                               udpHeader(5000, 5001, "nothing here"))));
        capture.addRaw(4000, 4000, Bytes(10, 0));
    }
    put("tiny.pcap", std::string("\xd4\xc3\xb2\xa1", 4));
    struct Case {
        std::vector<std::string> files;
        int status;
    };
    for (const Case &c : {Case{{"damaged.pcap"}, 1}, Case{{"damaged.pcap", "noise.bin"}, 1},
                          Case{{"damaged.pcap", "dump.bin"}, 1}, Case{{"tiny.pcap"}, 1},
                          Case{{"damaged.pcap", "missing.bin"}, 4}}) {
        std::vector<std::string> args = {"scan"};
        for (const std::string &f : c.files) args.push_back(path(f));
        const Result r = tool(args);
        EXPECT_EQ(r.status, c.status) << c.files[0] << ": " << r.err;
        EXPECT_EQ(r.err.find("nothing found"), std::string::npos) << r.err;
    }
    const Result tiny = tool({"scan", path("tiny.pcap")});
    const std::string name = path("tiny.pcap");
    ASSERT_TRUE(tiny.err.starts_with("ruvedaz scan: " + name + ": ")) << tiny.err;
    EXPECT_EQ(tiny.err.find(name, name.size()), std::string::npos) << tiny.err;
}

// Every UDP datagram starts at offset 0 of its own stream: two blobs in one
// flow give two files, told apart by their frames, numbered from 1 as in
// the JSON.
TEST_F(CliScan, ExtractedCaptureFindingsNameTheirFrame) {
    using namespace ruvedaz::test;
    {
        CaptureFile capture(path("udp.pcap"), DLT_EN10MB);
        for (int i = 0; i < 2; ++i)
            capture.add(framed(kEthernet, ipPacket(ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 2), 17,
                                                   udpHeader(5000, 5001, blob_))));
    }
    const Result r = tool({"scan", "--json", "--extract", path("found"), path("udp.pcap")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"frame\":1,"), std::string::npos) << r.out;
    EXPECT_EQ(get("found/000001-udp.pcap-frame1-0-blob.bin"), kWorked + "12755}");
    EXPECT_EQ(get("found/000001-udp.pcap-frame2-0-blob.bin"), kWorked + "12755}");
}
#endif
