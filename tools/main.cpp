// SPDX-License-Identifier: MIT
// ruvedaz: the library's formats from the command line.
//
// The tool is a client of the shared object like any other: it reaches the
// library only through ruvedaz.hpp, which calls the six exported functions.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli_io.h"
#include "platform.h"
#include "ruvedaz.hpp"

namespace ruvedaz::cli {
namespace {

// Large enough that the per-call cost vanishes, small enough to stay in cache.
constexpr std::size_t kChunk = 64 * 1024;
// Member text and blobs are read whole: their lengths must fit 32 bits with
// the header and the check value.
constexpr std::size_t kMaxWhole = 0x7FFFFFFF - 64;

const char *const kExitStatuses = R"(Exit status:
  0  success (for check and bk-decode: the check value matches)
  1  bad input: malformed hex, a key of the wrong length, a blob shorter than
     17 bytes, text without a check member, ...
  2  bad command line, or raw binary output bound for a terminal
  3  the check value does not match the text
  4  a file cannot be opened, read or written
)";

struct KeyOptions {
    std::string keyHex;
    std::string seedHex;
};

struct Files {
    std::string input = "-";
    std::string output = "-";
};

// The library's messages carry its name; the tool prints its own.
std::string withoutPrefix(const char *what) {
    constexpr std::string_view prefix = "ruvedaz: ";
    std::string_view s(what);
    if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
    return std::string(s);
}

// Hex arguments are part of the command line: their errors point at --help.
Bytes hexArgument(const std::string &hex, const std::string &what) {
    try {
        return parseHexArgument(hex, what);
    } catch (Failure &f) {
        f.aboutArguments = true;
        throw;
    }
}

KeySeed parseSeed(const std::string &hex) {
    const Bytes bytes = hexArgument(hex, "seed");
    if (bytes.size() != kSeedLength)
        throw Failure{kExitBadInput,
                      "seed: a KeySeed is 10 bytes (20 hex digits), got " +
                          std::to_string(bytes.size()),
                      true};
    return KeySeed(bytes);
}

Key resolveKey(const CLI::App *cmd, const KeyOptions &opts) {
    if (cmd->count("--seed") > 0) return deriveKey(parseSeed(opts.seedHex));
    if (opts.keyHex.empty())
        throw Failure{kExitBadInput, "--key: a key needs at least one byte", true};
    return Key(hexArgument(opts.keyHex, "--key"));
}

void addKeyOptions(CLI::App *cmd, KeyOptions &opts) {
    CLI::Option *key = cmd->add_option("-k,--key", opts.keyHex, "key, in hex")->type_name("HEX");
    CLI::Option *seed =
        cmd->add_option("-s,--seed", opts.seedHex, "KeySeed in hex: use the key it gives")
            ->type_name("HEX");
    key->excludes(seed);
}

void addFiles(CLI::App *cmd, Files &files) {
    cmd->add_option("INPUT", files.input, "input file, - for standard input")
        ->type_name("FILE")
        ->capture_default_str();
    cmd->add_option("-o,--output", files.output, "output file, - for standard output")
        ->type_name("FILE")
        ->capture_default_str();
}

void requireKey(const CLI::App *cmd) {
    if (cmd->count("--key") == 0 && cmd->count("--seed") == 0)
        throw Failure{kExitUsage, "a key is needed: --key HEX or --seed HEX"};
}

void runSeed(bool json) {
    const SeededKey sk = newKey();
    const std::string seed = toHex(sk.seed.bytes());
    const std::string key = toHex(sk.key.bytes());
    Output out("-", Content::text);
    if (json)
        out.write("{\"seed\":\"" + seed + "\",\"key\":\"" + key + "\"}\n");
    else
        out.write("seed " + seed + "\nkey  " + key + "\n");
    out.commit();
}

void runKey(const std::string &seedHex, bool json) {
    const std::string key = toHex(deriveKey(parseSeed(seedHex)).bytes());
    Output out("-", Content::text);
    out.write(json ? "{\"key\":\"" + key + "\"}\n" : key + "\n");
    out.commit();
}

Content encodedContent(bool hex) { return hex ? Content::text : Content::binary; }

void runEncode(const Key &key, const Files &files, bool hex) {
    Input in(files.input);
    Output out(files.output, encodedContent(hex));
    // The encoder carries the key position from chunk to chunk: the output
    // is one message, whatever the chunk size and the key length.
    Encoder encoder(key);
    Bytes buf(kChunk);
    for (;;) {
        const std::size_t n = in.readFull(buf);
        const std::span<std::uint8_t> encoded = encoder.encode(std::span(buf).first(n), buf);
        if (hex)
            out.write(toHex(encoded));
        else
            out.write(encoded);
        if (n < buf.size()) break;
    }
    if (hex) out.write("\n");
    out.commit();
}

// The plain side is the user's own data, which a terminal may show, as
// base64 -d and zstd -dc do.
void runDecode(const Key &key, std::uint64_t position, const Files &files, bool hex) {
    Decoder decoder(key, static_cast<std::int32_t>(position % key.size()));
    Input in(files.input);
    Output out(files.output, Content::text);
    HexReader hexReader("input");
    Bytes raw(kChunk);
    Bytes encoded;
    Bytes plain(kChunk + 1);
    for (;;) {
        const std::size_t n = in.readFull(raw);
        const bool last = n < raw.size();
        std::span<const std::uint8_t> piece = std::span(raw).first(n);
        if (hex) {
            encoded.clear();
            hexReader.feed(piece, encoded);
            if (last) hexReader.finish();
            piece = encoded;
        }
        out.write(decoder.decode(piece, plain));
        if (last) break;
    }
    out.commit();
}

Bytes readBlob(Input &in, bool hex) {
    Bytes raw = in.readAll(hex ? 2 * kMaxWhole + 1024 : kMaxWhole);
    if (!hex) return raw;
    Bytes blob;
    HexReader reader("blob");
    reader.feed(raw, blob);
    reader.finish();
    return blob;
}

std::string readText(Input &in) {
    const Bytes raw = in.readAll(kMaxWhole);
    return std::string(raw.begin(), raw.end());
}

void runBkEncode(const Key &key, const Files &files, bool hex) {
    if (!key.validForBk())
        throw Failure{kExitBadInput,
                      "--key: a Bk key is an even number of bytes from 2 to 16, got " +
                          std::to_string(key.size()),
                      true};
    Input in(files.input);
    Output out(files.output, encodedContent(hex));
    const BkEncoded bk = encodeBk(readText(in), key);
    if (hex)
        out.write(toHex(bk.blob) + "\n");
    else
        out.write(bk.blob);
    out.commit();
}

// Nothing is written unless the text verifies: a tampered blob must not pass
// for a good one downstream. --no-verify writes it regardless.
std::string openBk(const Bytes &blob, bool noVerify) {
    if (blob.size() < kBkHeaderLength)
        throw Failure{kExitBadInput,
                      "blob: a Bk blob has at least 17 bytes, got " + std::to_string(blob.size())};
    std::string text = decodeBk(blob);
    if (!noVerify && !verify(text))
        throw Failure{kExitMismatch, "check value mismatch: the text says " +
                                         std::to_string(statedCheckValue(text)) +
                                         ", its bytes give " + std::to_string(checkValue(text))};
    return text;
}

void runBkDecode(const Files &files, bool hex, bool noVerify) {
    Input in(files.input);
    const Bytes blob = readBlob(in, hex);
    std::string text;
    // A blob that fails and reads as hex text was almost surely meant to be
    // read with --hex.
    const bool hint = !hex && looksLikeHex(blob);
    constexpr std::string_view kHint = "; the input looks like hex text: add --hex";
    try {
        text = openBk(blob, noVerify);
    } catch (const Failure &f) {
        if (!hint) throw;
        throw Failure{f.status, f.message + std::string(kHint)};
    } catch (const Error &e) {
        if (!hint) throw;
        throw Failure{kExitBadInput, withoutPrefix(e.what()) + std::string(kHint)};
    }
    Output out(files.output, Content::text);
    out.write(text);
    out.commit();
}

void runCheck(const std::string &input, bool valueOnly) {
    Input in(input);
    const std::string text = readText(in);
    Output out("-", Content::text);
    if (valueOnly) {
        out.write(std::to_string(checkValue(text)) + "\n");
    } else {
        const std::int32_t stated = statedCheckValue(text);
        if (!verify(text))
            throw Failure{kExitMismatch, "check value mismatch: the text says " +
                                             std::to_string(stated) + ", its bytes give " +
                                             std::to_string(checkValue(text))};
        out.write("ok " + std::to_string(stated) + "\n");
    }
    out.commit();
}

// Every error is one line: "ruvedaz <subcommand>: <what is wrong>", and
// one about the command line says where to read about it.
int report(const std::string &command, std::string message, int status, bool aboutArguments) {
    std::string line = command.empty() ? "ruvedaz" : "ruvedaz " + command;
    if (status == kExitUsage || aboutArguments) message += " (see '" + line + " --help')";
    for (char &c : message)
        if (c == '\n') c = ' ';
    std::fprintf(stderr, "%s: %s\n", line.c_str(), message.c_str());
    return status;
}

// CLI11's messages start with a capital, ours do not.
std::string parserMessage(const CLI::ParseError &e) {
    std::string m = e.what();
    if (m.size() > 1 && m[0] >= 'A' && m[0] <= 'Z' && !(m[1] >= 'A' && m[1] <= 'Z'))
        m[0] = static_cast<char>(m[0] - 'A' + 'a');
    return m;
}

constexpr std::uint64_t kMaxPosition = 0xFFFFFFFF;

int run(int argc, char **argv) {
    CLI::App app{"Encode, decode and check data in the ruvedaz formats.\n"
                 "These formats hide data from casual view; they protect nothing against an "
                 "attacker.",
                 "ruvedaz"};
    app.set_version_flag("--version", RUVEDAZ_VERSION_STRING);
    app.require_subcommand(1);

    bool json = false;
    CLI::App *seed = app.add_subcommand("seed", "make a KeySeed from the current UTC time and "
                                                "print it with the key it gives");
    seed->add_flag("--json", json, "print {\"seed\":..., \"key\":...}");
    seed->footer("Examples:\n  ruvedaz seed\n  ruvedaz seed --json");

    std::string seedHex;
    CLI::App *key = app.add_subcommand("key", "print the key a received KeySeed gives");
    key->add_option("SEED_HEX", seedHex, "the 10-byte KeySeed, 20 hex digits")
        ->type_name("HEX")
        ->required();
    key->add_flag("--json", json, "print {\"key\":...}");
    key->footer("Example:\n  ruvedaz key 00087e61000b1416190a");

    KeyOptions keyOpts;
    Files files;
    bool hex = false;
    CLI::App *enc = app.add_subcommand("encode", "encode data as one message");
    addKeyOptions(enc, keyOpts);
    addFiles(enc, files);
    enc->add_flag("-x,--hex", hex, "write the encoded data as hex text");
    enc->footer("Input of any size is streamed; the output equals one call of "
                "QX_encodeSendData.\nRaw encoded bytes are not written to a terminal: use -o or "
                "--hex.\n\nExamples:\n"
                "  printf 'Hello' | ruvedaz encode --key 414243 --hex\n"
                "  ruvedaz encode --seed 00087e61000b1416190a plain.bin -o wire.bin");

    std::string positionText = "0";
    CLI::App *dec = app.add_subcommand("decode", "decode a message, or the rest of one");
    addKeyOptions(dec, keyOpts);
    addFiles(dec, files);
    dec->add_flag("-x,--hex", hex, "read the encoded data as hex text (whitespace is skipped)");
    dec->add_option("-p,--position", positionText,
                    "offset in the message of the first input byte, 0 to 4294967295 (taken "
                    "modulo the key length)")
        ->type_name("N")
        ->capture_default_str();
    dec->footer("Examples:\n"
                "  printf 'cae4edeef2' | ruvedaz decode --key 414243 --hex\n"
                "  ruvedaz decode --seed 00087e61000b1416190a wire.bin -o plain.bin\n"
                "  ruvedaz decode --key 414243 --position 3 tail.bin -o tail.plain");

    CLI::App *bkEnc = app.add_subcommand("bk-encode", "complete member text with its check "
                                                      "value and pack it into a Bk blob");
    addKeyOptions(bkEnc, keyOpts);
    addFiles(bkEnc, files);
    bkEnc->add_flag("-x,--hex", hex, "write the blob as hex text");
    bkEnc->footer("The key is 2 to 16 bytes, an even number; a KeySeed gives one of 12.\n"
                  "The text ends with the check member's colon, or is already completed.\n"
                  "A raw blob is not written to a terminal: use -o or --hex.\n\n"
                  "Examples:\n"
                  "  printf '{\"a\":\"1\",\"c\":' | ruvedaz bk-encode --key 0102030405060708 "
                  "-o blob.bin\n"
                  "  printf '{\"a\":\"1\",\"c\":' | ruvedaz bk-encode --seed 00087e61000b1416190a "
                  "--hex");

    bool noVerify = false;
    CLI::App *bkDec = app.add_subcommand("bk-decode", "open a Bk blob and verify its check value");
    addFiles(bkDec, files);
    bkDec->add_flag("-x,--hex", hex, "read the blob as hex text (whitespace is skipped)");
    bkDec->add_flag("--no-verify", noVerify, "write the text without verifying it");
    bkDec->footer("Exit status 3, and no output, when the check value does not match.\n\n"
                  "Examples:\n  ruvedaz bk-decode blob.bin\n  ruvedaz bk-decode --hex blob.hex "
                  "-o text.txt");

    bool valueOnly = false;
    CLI::App *check = app.add_subcommand("check", "verify the check value of completed member "
                                                  "text");
    check->add_option("INPUT", files.input, "input file, - for standard input")
        ->type_name("FILE")
        ->capture_default_str();
    check->add_flag("--value", valueOnly, "print the check value completion would write");
    check->footer("Examples:\n  ruvedaz check text.txt\n"
                  "  printf '{\"a\":\"1\",\"c\":' | ruvedaz check --value");

    // Set last: subcommands copy their parent's footer when created.
    app.footer(kExitStatuses);

    // The subcommand is always the first argument: the tool itself has no
    // options but --help and --version.
    std::string command;
    if (argc > 1)
        for (const CLI::App *sub : app.get_subcommands({}))
            if (sub->get_name() == argv[1]) command = argv[1];

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        if (!command.empty()) return report(command, parserMessage(e), kExitUsage, true);
        if (argc < 2)
            return report("",
                          "a subcommand is needed: seed, key, encode, decode, bk-encode, "
                          "bk-decode or check",
                          kExitUsage, true);
        if (argv[1][0] != '-')
            return report("", "unknown subcommand '" + std::string(argv[1]) + "'", kExitUsage,
                          true);
        return report("", "unknown option '" + std::string(argv[1]) + "'", kExitUsage, true);
    }

    try {
        if (seed->parsed()) runSeed(json);
        if (key->parsed()) runKey(seedHex, json);
        for (const CLI::App *needsKey : {enc, dec, bkEnc})
            if (needsKey->parsed()) requireKey(needsKey);
        if (enc->parsed()) runEncode(resolveKey(enc, keyOpts), files, hex);
        if (dec->parsed())
            runDecode(resolveKey(dec, keyOpts),
                      parseDecimal(positionText, "--position", kMaxPosition), files, hex);
        if (bkEnc->parsed()) runBkEncode(resolveKey(bkEnc, keyOpts), files, hex);
        if (bkDec->parsed()) runBkDecode(files, hex, noVerify);
        if (check->parsed()) runCheck(files.input, valueOnly);
    } catch (const Failure &f) {
        return report(command, f.message, f.status, f.aboutArguments);
    } catch (const Error &e) {
        return report(command, withoutPrefix(e.what()), kExitBadInput, false);
    } catch (const std::exception &e) {
        return report(command, e.what(), kExitIo, false);
    }
    return kExitOk;
}

} // namespace
} // namespace ruvedaz::cli

int main(int argc, char **argv) {
    // run() reports every failure of a command; this catches what escapes
    // setting up the parser itself, such as running out of memory.
    try {
        ruvedaz::cli::useBinaryStdio();
        std::vector<std::string> args = ruvedaz::cli::commandLine(argc, argv);
        std::vector<char *> pointers;
        pointers.reserve(args.size() + 1);
        for (std::string &a : args) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        return ruvedaz::cli::run(static_cast<int>(args.size()), pointers.data());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ruvedaz: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "ruvedaz: unexpected failure\n");
    }
    return ruvedaz::cli::kExitIo;
}
