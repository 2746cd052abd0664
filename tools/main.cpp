// SPDX-License-Identifier: MIT
// ruvedaz: the library's formats from the command line.
//
// The tool is a client of the shared object like any other: it reaches the
// library only through ruvedaz.hpp, which calls the six exported functions.
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli_io.h"
#include "platform.h"
#include "ruvedaz.hpp"
#include "scan_command.h"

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
  5  out of memory
  6  scan: nothing was found, and no file failed
scan goes on past a file that fails and ends with the status of the worst
failure: 4 before 1, either before 0 and 6.
An error about the command line ends with a pointer at the subcommand's --help.
)";

// A subcommand: its parser, which its setup function fills, and what runs
// it once the command line has been parsed. A new subcommand is one more
// setup function and one more line in run().
struct Subcommand {
    CLI::App *parser;
    // Returns nothing: a command that fails throws, and the handlers in run() below turn the
    // exception into a message and a status.
    std::function<void()> run;
};

// The library's messages carry its name; the tool prints its own.
std::string withoutPrefix(const char *what) {
    constexpr std::string_view prefix = "ruvedaz: ";
    std::string_view s(what);
    // A message without the prefix passes unchanged. The result is a copy, since the text belongs
    // to the exception.
    if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
    return std::string(s);
}

// Bad digits are reported before a wrong length, and both count as bad arguments with status 1.
// The message counts bytes, so 18 digits are reported as 9.
KeySeed parseSeed(const std::string &hex) {
    const Bytes bytes = parseHexArgument(hex, "seed");
    if (bytes.size() != kSeedLength)
        throw badArgument("seed: a KeySeed is 10 bytes (20 hex digits), got " +
                          std::to_string(bytes.size()));
    return KeySeed(bytes);
}

// CLI11 keeps references to these strings and fills them during parse, after the setup function
// has returned. The struct therefore has to live in storage that lasts until the command runs.
struct KeyOptions {
    std::string keyHex;
    std::string seedHex;
};

void addKeyOptions(CLI::App *cmd, KeyOptions &opts) {
    CLI::Option *key = cmd->add_option("-k,--key", opts.keyHex, "key, in hex")->type_name("HEX");
    CLI::Option *seed =
        cmd->add_option("-s,--seed", opts.seedHex, "KeySeed in hex: use the key it gives")
            ->type_name("HEX");
    // Giving both is a parse error, so resolveKey never has to choose between them.
    key->excludes(seed);
}

// Asks the parser whether an option was given instead of testing for an empty string, so a missing
// key (status 2) and an empty --key (status 1) get different messages. A key given in hex has at
// least one byte on return, which startPosition relies on.
Key resolveKey(const CLI::App *cmd, const KeyOptions &opts) {
    if (cmd->count("--seed") > 0) return deriveKey(parseSeed(opts.seedHex));
    if (cmd->count("--key") == 0) throw badUsage("a key is needed: --key HEX or --seed HEX");
    if (opts.keyHex.empty()) throw badArgument("--key: a key needs at least one byte");
    return Key(parseHexArgument(opts.keyHex, "--key"));
}

// The "-" defaults select the standard streams, and capture_default_str shows them in the help.
struct Files {
    std::string input = "-";
    std::string output = "-";
};

// Separate from addFiles for the sake of check, which takes an input but prints its result on
// standard output.
void addInput(CLI::App *cmd, Files &files) {
    cmd->add_option("INPUT", files.input, "input file, - for standard input")
        ->type_name("FILE")
        ->capture_default_str();
}

void addFiles(CLI::App *cmd, Files &files) {
    addInput(cmd, files);
    cmd->add_option("-o,--output", files.output, "output file, - for standard output")
        ->type_name("FILE")
        ->capture_default_str();
}

// Where in the message the first byte lies. A key position is what the
// library's Encoder and Decoder take, 0 to key length - 1, and anything else
// is refused; a message offset, which a caller may know alone, is any
// number and stands for its remainder modulo the key length.
struct StartOptions {
    // Both stay text until the key is known: the upper limit of a position depends on the key
    // length, and an offset may be too large for any integer type.
    std::string position;
    std::string offset;
};

void addStartOptions(CLI::App *cmd, StartOptions &opts, const char *firstByte) {
    CLI::Option *position = cmd->add_option("-p,--position", opts.position,
                                            std::string("key position of the ") + firstByte +
                                                ", 0 to key length - 1 (default 0)")
                                ->type_name("K");
    CLI::Option *offset = cmd->add_option("--offset", opts.offset,
                                          std::string("offset in the message of the ") + firstByte +
                                              ", any number (taken modulo the key length)")
                              ->type_name("N");
    position->excludes(offset);
}

// Needs the resolved key, because both forms depend on its length. The parser refuses the two
// options together, so the order of the tests does not matter.
std::int32_t startPosition(const CLI::App *cmd, const StartOptions &opts, const Key &key) {
    if (cmd->count("--offset") > 0) {
        // Of any size: the format's own reduction, digit by digit, keeps the
        // value under ten times the key length.
        requireDigits(opts.offset, "--offset");
        // Reducing after each digit gives the same remainder as reducing the whole number. For a
        // key of 3 bytes and offset 14, the first digit gives 1, then 1 * 10 + 4 = 14 reduces to
        // 2.
        std::int32_t position = 0;
        for (const char c : opts.offset)
            position = format::positionOfOffset(static_cast<std::uint64_t>(position) * 10 +
                                                    static_cast<std::uint64_t>(c - '0'),
                                                key.length32());
        return position;
    }
    if (cmd->count("--position") == 0) return 0;
    // An empty key would make this wrap around. For a key of 3 bytes the last position is 2.
    const std::uint64_t last = key.size() - 1;
    try {
        return static_cast<std::int32_t>(parseDecimal(
            opts.position, "--position", last,
            "a key position from 0 to " + std::to_string(last) + " is expected for a key of " +
                std::to_string(key.size()) + (key.size() == 1 ? " byte" : " bytes")));
    } catch (Failure &f) {
        // The exception is caught by reference and rethrown with a plain throw, so the longer
        // message travels on with the original status and commandLine mark.
        f.message += "; an offset in the message goes with --offset";
        throw;
    }
}

// Hex counts as text and may go to a terminal, which is why the hint for refused binary output
// names --hex.
Content encodedContent(bool hex) { return hex ? Content::text : Content::binary; }

// The size limit applies to the blob's decoded bytes in both cases. readAll also calls finish on
// the reader, so an odd number of digits is refused here.
Bytes readBlob(Input &in, bool hex) {
    if (!hex) return in.readAll(kMaxWhole);
    HexReader reader("blob");
    return in.readAll(kMaxWhole, &reader);
}

// The bytes and the string exist side by side for a moment, so large text needs about twice its
// size in memory.
std::string readText(Input &in) {
    const Bytes raw = in.readAll(kMaxWhole);
    return std::string(raw.begin(), raw.end());
}

// Shared by openBk and check, so that both report a mismatch in the same words.
std::string mismatch(std::string_view text) {
    return "check value mismatch: the text says " + std::to_string(statedCheckValue(text)) +
           ", its bytes give " + std::to_string(checkValue(text));
}

Subcommand addSeed(CLI::App &app) {
    // The parser writes through this reference after addSeed has returned. The copy of the
    // shared_ptr in the lambda keeps the flag alive until then; a plain local would leave the
    // parser a dangling reference.
    auto json = std::make_shared<bool>(false);
    CLI::App *cmd = app.add_subcommand("seed", "make a KeySeed from the current UTC time and "
                                               "print it with the key it gives");
    cmd->add_flag("--json", *json, "print {\"seed\":..., \"key\":...}");
    cmd->footer("Examples:\n  ruvedaz seed\n  ruvedaz seed --json");
    return {cmd, [json] {
                // Made when the command runs, not during setup, since run() sets up every
                // subcommand whichever one is chosen.
                const SeededKey sk = newKey();
                const std::string seed = toHex(sk.seed.bytes());
                const std::string key = toHex(sk.key.bytes());
                Output out("-", Content::text);
                // Hex digits need no escaping, so the JSON can be put together from plain strings.
                // In the text form "key" is followed by two spaces to line its value up with the
                // seed's.
                if (*json)
                    out.write("{\"seed\":\"" + seed + "\",\"key\":\"" + key + "\"}\n");
                else
                    out.write("seed " + seed + "\nkey  " + key + "\n");
                out.commit();
            }};
}

Subcommand addKey(CLI::App &app) {
    struct Options {
        std::string seedHex;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    CLI::App *cmd = app.add_subcommand("key", "print the key a received KeySeed gives");
    // A missing argument is caught by the parser and ends with status 2; one with bad digits or
    // the wrong length gets past it to parseSeed and ends with status 1.
    cmd->add_option("SEED_HEX", o->seedHex, "the 10-byte KeySeed, 20 hex digits")
        ->type_name("HEX")
        ->required();
    cmd->add_flag("--json", o->json, "print {\"key\":...}");
    cmd->footer("Example:\n  ruvedaz key 00087e61000b1416190a");
    return {cmd, [o] {
                // The temporary Key lives until the end of this statement, so toHex has copied its
                // bytes into text before it goes. The seed is checked before any output is set up.
                const std::string key = toHex(deriveKey(parseSeed(o->seedHex)).bytes());
                Output out("-", Content::text);
                out.write(o->json ? "{\"key\":\"" + key + "\"}\n" : key + "\n");
                out.commit();
            }};
}

// Shared by encode and decode. hex describes the encoded side: the output of encode and the input
// of decode.
struct StreamOptions {
    KeyOptions key;
    StartOptions start;
    Files files;
    bool hex = false;
};

// The order decides what a failure leaves behind. A bad key or position ends the command before a
// file is opened, and a missing input file ends it before the output path is touched.
void runEncode(const CLI::App *cmd, const StreamOptions &o) {
    const Key key = resolveKey(cmd, o.key);
    // The encoder carries the key position from chunk to chunk: the output
    // is one message, whatever the chunk size and the key length.
    Encoder encoder(key, startPosition(cmd, o.start, key));
    Input in(o.files.input);
    Output out(o.files.output, encodedContent(o.hex));
    Bytes buf(kChunk);
    for (;;) {
        const std::size_t n = in.readFull(buf);
        // Works in place: buf is both source and destination, so the result has to be written out
        // before the next readFull overwrites it.
        const std::span<std::uint8_t> encoded = encoder.encode(std::span(buf).first(n), buf);
        if (o.hex)
            out.write(toHex(encoded));
        else
            out.write(encoded);
        // Leaving after the write lets a short last chunk through. Input of exactly 65536 bytes
        // takes two rounds, the second with 0 bytes.
        if (n < buf.size()) break;
    }
    // Added once after the loop, so the hex text is a single line whatever the number of chunks.
    if (o.hex) out.write("\n");
    out.commit();
}

Subcommand addEncode(CLI::App &app) {
    auto o = std::make_shared<StreamOptions>();
    CLI::App *cmd = app.add_subcommand("encode", "encode data as one message, or the rest of one");
    addKeyOptions(cmd, o->key);
    addFiles(cmd, o->files);
    cmd->add_flag("-x,--hex", o->hex, "write the encoded data as hex text");
    addStartOptions(cmd, o->start, "first input byte");
    cmd->footer("Input of any size is streamed; the output equals one call of "
                "QX_encodeSendData.\nRaw encoded bytes are not written to a terminal: use -o or "
                "--hex.\n\nExamples:\n"
                "  printf 'Hello' | ruvedaz encode --key 414243 --hex\n"
                "  ruvedaz encode --seed 00087e61000b1416190a plain.bin -o wire.bin");
    // cmd is a plain pointer into app, and o keeps the options alive. Both are good for as long as
    // run() holds app, which outlives the subcommand list.
    return {cmd, [cmd, o] { runEncode(cmd, *o); }};
}

// The plain side is the user's own data, which a terminal may show, as
// base64 -d and zstd -dc do.
void runDecode(const CLI::App *cmd, const StreamOptions &o) {
    const Key key = resolveKey(cmd, o.key);
    Decoder decoder(key, startPosition(cmd, o.start, key));
    Input in(o.files.input);
    Output out(o.files.output, Content::text);
    // Lives outside the loop because a chunk can end between the two digits of a byte; the reader
    // carries the first digit over to the next chunk.
    HexReader hexReader("input");
    Bytes raw(kChunk);
    Bytes encoded;
    Bytes plain(kChunk + 1);
    for (;;) {
        const std::size_t n = in.readFull(raw);
        // Worked out before decoding because it is needed twice: to check for a leftover digit
        // before the last piece is decoded, and to leave the loop after that piece is written.
        const bool last = n < raw.size();
        std::span<const std::uint8_t> piece = std::span(raw).first(n);
        if (o.hex) {
            // feed appends, so without this the bytes of earlier chunks would be decoded again. A
            // full chunk of hex text holds at most 32768 bytes, so encoded stays smaller than
            // plain.
            encoded.clear();
            hexReader.feed(piece, encoded);
            // An odd digit shows up only here, after earlier chunks have been written; the
            // exception then skips commit.
            if (last) hexReader.finish();
            // Taken after feed, since growing the vector may move its storage and leave an earlier
            // span dangling.
            piece = encoded;
        }
        out.write(decoder.decode(piece, plain));
        if (last) break;
    }
    out.commit();
}

Subcommand addDecode(CLI::App &app) {
    auto o = std::make_shared<StreamOptions>();
    CLI::App *cmd = app.add_subcommand("decode", "decode a message, or the rest of one");
    addKeyOptions(cmd, o->key);
    addFiles(cmd, o->files);
    cmd->add_flag("-x,--hex", o->hex, "read the encoded data as hex text (whitespace is skipped)");
    addStartOptions(cmd, o->start, "first input byte");
    // In the last example the key has 3 bytes, so offset 3 comes to position 0 and decoding starts
    // with the key's first byte.
    cmd->footer("Examples:\n"
                "  printf 'cae4edeef2' | ruvedaz decode --key 414243 --hex\n"
                "  ruvedaz decode --seed 00087e61000b1416190a wire.bin -o plain.bin\n"
                "  ruvedaz decode --key 414243 --offset 3 tail.bin -o tail.plain");
    return {cmd, [cmd, o] { runDecode(cmd, *o); }};
}

// Offers no --position or --offset: the blob is built in one piece from the whole text.
Subcommand addBkEncode(CLI::App &app) {
    struct Options {
        KeyOptions key;
        Files files;
        bool hex = false;
    };
    auto o = std::make_shared<Options>();
    CLI::App *cmd = app.add_subcommand("bk-encode", "complete member text with its check value "
                                                    "and pack it into a Bk blob");
    addKeyOptions(cmd, o->key);
    addFiles(cmd, o->files);
    cmd->add_flag("-x,--hex", o->hex, "write the blob as hex text");
    cmd->footer("The key is 2 to 16 bytes, an even number; a KeySeed gives one of 12.\n"
                "The text ends with the check member's colon, or is already completed.\n"
                "A raw blob is not written to a terminal: use -o or --hex.\n\n"
                "Examples:\n"
                "  printf '{\"a\":\"1\",\"c\":' | ruvedaz bk-encode --key 0102030405060708 "
                "-o blob.bin\n"
                "  printf '{\"a\":\"1\",\"c\":' | ruvedaz bk-encode --seed 00087e61000b1416190a "
                "--hex");
    return {cmd, [cmd, o] {
                const Key key = resolveKey(cmd, o->key);
                // Tested on the resolved key, whichever option it came from, and before any file
                // is opened. A key of 3 bytes suits encode but is refused here.
                if (!key.validForBk())
                    throw badArgument("--key: a Bk key is an even number of bytes from 2 to 16, "
                                      "got " +
                                      std::to_string(key.size()));
                Input in(o->files.input);
                // Set up before readText runs, so a raw blob bound for a terminal is refused at
                // once and not after the whole input has been read.
                Output out(o->files.output, encodedContent(o->hex));
                const BkEncoded bk = encodeBk(readText(in), key);
                if (o->hex)
                    out.write(toHex(bk.blob) + "\n");
                else
                    out.write(bk.blob);
                out.commit();
            }};
}

// Nothing is written unless the text verifies: a tampered blob must not pass
// for a good one downstream. --no-verify writes it regardless.
std::string openBk(const Bytes &blob, bool noVerify) {
    // Checked before the library gets the blob, so that a short one, an empty input included, is
    // reported with its size.
    if (blob.size() < kBkHeaderLength)
        throw Failure{kExitBadInput,
                      "blob: a Bk blob has at least 17 bytes, got " + std::to_string(blob.size())};
    std::string text = decodeBk(blob);
    // Status 3 is kept for this case, so a script can tell a mismatch from input that cannot be
    // read as a blob. With --no-verify the check is not even computed.
    if (!noVerify && !verify(text)) throw Failure{kExitMismatch, mismatch(text)};
    return text;
}

Subcommand addBkDecode(CLI::App &app) {
    struct Options {
        Files files;
        bool hex = false;
        bool noVerify = false;
    };
    auto o = std::make_shared<Options>();
    CLI::App *cmd = app.add_subcommand("bk-decode", "open a Bk blob and verify its check value");
    addFiles(cmd, o->files);
    cmd->add_flag("-x,--hex", o->hex, "read the blob as hex text (whitespace is skipped)");
    cmd->add_flag("--no-verify", o->noVerify, "write the text without verifying it");
    cmd->footer("Exit status 3, and no output, when the check value does not match.\n\n"
                "Examples:\n  ruvedaz bk-decode blob.bin\n  ruvedaz bk-decode --hex blob.hex "
                "-o text.txt");
    // Captures the options alone; with no key to resolve, the parser need not be asked what was
    // given.
    return {cmd, [o] {
                Input in(o->files.input);
                const Bytes blob = readBlob(in, o->hex);
                std::string text;
                // A blob that fails and reads as hex text was almost surely
                // meant to be read with --hex.
                const bool hint = !o->hex && looksLikeHex(blob);
                constexpr std::string_view kHint = "; the input looks like hex text: add --hex";
                try {
                    text = openBk(blob, o->noVerify);
                } catch (const Failure &f) {
                    if (!hint) throw;
                    // Builds a new Failure with the same status. commandLine falls back to false,
                    // which is what the failures from openBk carry anyway.
                    throw Failure{f.status, f.message + std::string(kHint)};
                } catch (const Error &e) {
                    if (!hint) throw;
                    // As a Failure the message is printed as it stands, so the library's prefix
                    // has to come off here; run() strips it for an Error that is rethrown. The
                    // status is the one run() would give.
                    throw Failure{kExitBadInput, withoutPrefix(e.what()) + std::string(kHint)};
                }
                // Set up only after openBk has succeeded, so a blob that fails leaves the output
                // path untouched. Moving this above the try would lose that.
                Output out(o->files.output, Content::text);
                out.write(text);
                out.commit();
            }};
}

Subcommand addCheck(CLI::App &app) {
    struct Options {
        Files files;
        bool valueOnly = false;
    };
    auto o = std::make_shared<Options>();
    CLI::App *cmd = app.add_subcommand("check", "verify the check value of completed member text");
    // Only the input is added, so -o is unknown to check and its result goes to standard output.
    addInput(cmd, o->files);
    cmd->add_flag("--value", o->valueOnly, "print the check value completion would write");
    cmd->footer("Examples:\n  ruvedaz check text.txt\n"
                "  printf '{\"a\":\"1\",\"c\":' | ruvedaz check --value");
    return {cmd, [o] {
                Input in(o->files.input);
                const std::string text = readText(in);
                Output out("-", Content::text);
                // With --value the stated value is not consulted, so text that ends at the check
                // member's colon will do, as in the second example.
                if (o->valueOnly) {
                    out.write(std::to_string(checkValue(text)) + "\n");
                } else {
                    // Read before verify, so an Error thrown for text it cannot read a value from
                    // ends with status 1, apart from the mismatch below with its status 3.
                    const std::int32_t stated = statedCheckValue(text);
                    if (!verify(text)) throw Failure{kExitMismatch, mismatch(text)};
                    out.write("ok " + std::to_string(stated) + "\n");
                }
                out.commit();
            }};
}

// Every error is one line: "ruvedaz <subcommand>: <what is wrong>". One
// about the command line ends by naming the help that answers it.
int report(const std::string &command, std::string message, int status, bool commandLine) {
    if (message.empty()) return status;
    std::string line = command.empty() ? "ruvedaz" : "ruvedaz " + command;
    if (commandLine) message += " (see '" + line + " --help')";
    for (char &c : message)
        if (c == '\n') c = ' ';
    std::fprintf(stderr, "%s: %s\n", line.c_str(), message.c_str());
    return status;
}

int report(const std::string &command, const Failure &f) {
    return report(command, f.message, f.status, f.commandLine);
}

// CLI11's messages start with a capital, ours do not.
std::string parserMessage(const CLI::ParseError &e) {
    std::string m = e.what();
    // The second letter is tested so that a name in capitals survives: "INPUT: ..." stays as it
    // is, while "The following ..." becomes "the following ...".
    if (m.size() > 1 && m[0] >= 'A' && m[0] <= 'Z' && !(m[1] >= 'A' && m[1] <= 'Z'))
        m[0] = static_cast<char>(m[0] - 'A' + 'a');
    return m;
}

// Lists the short and long spellings, because unknownOption returns the name the way it was typed.
bool isKeyOption(std::string_view name) {
    return name == "-k" || name == "--key" || name == "-s" || name == "--seed";
}

// The first argument after the subcommand's name that is an option the
// subcommand lacks, or "". The parser, meeting one, would take the value
// after it for the input file and then complain of the real input file.
std::string unknownOption(const CLI::App *sub, const std::vector<std::string> &args) {
    // Starts at 2, past the program's name and the subcommand. Run() calls this once a subcommand
    // has been recognised, so both are present.
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // After "--" every argument is positional, even one that starts with a dash.
        if (a == "--") break;
        // A lone "-" names a standard stream and is not an option.
        if (a.size() < 2 || a[0] != '-') continue;
        // Cuts off an attached value: "--key=4142" gives "--key", and "-k4142" gives "-k".
        std::string name(a.starts_with("--") ? a.substr(0, a.find('=')) : a.substr(0, 2));
        const CLI::Option *opt = sub->get_option_no_throw(name);
        if (opt == nullptr) return name;
        // A type size of 0 marks a flag, which takes no value. Otherwise, if nothing was attached,
        // the next argument is the value and must not be taken for an option: "-o -x" names a file
        // called "-x".
        if (opt->get_type_size() != 0 && name.size() == a.size()) ++i; // skip its value
    }
    return {};
}

// The reason is given just for the two commands where a user might expect to pass a key; elsewhere
// the message ends after the option, as in "scan takes no --key".
std::string unknownOptionMessage(const std::string &command, const std::string &option) {
    if (!isKeyOption(option)) return "unknown option '" + option + "'";
    const char *why = command == "bk-decode" ? ": a Bk blob carries its own key"
                      : command == "check"   ? ": a check value needs no key"
                                             : "";
    return command + " takes no " + option + why;
}

// Repacks the scan command's own type so that run() can treat it like the others.
Subcommand addScan(CLI::App &app) {
    ScanCommand s = addScanCommand(app);
    return {s.parser, std::move(s.run)};
}

int run(const std::vector<std::string> &args) {
    CLI::App app{"Encode, decode and check data in the ruvedaz formats.\n"
                 "These formats hide data from casual view; they protect nothing against an "
                 "attacker.",
                 "ruvedaz"};
    app.set_version_flag("--version", RUVEDAZ_VERSION_STRING);
    // Makes a command line without a subcommand a parse error, which the handler below answers
    // with the list of names.
    app.require_subcommand(1);

    const std::vector<Subcommand> subcommands = {addSeed(app),   addKey(app),      addEncode(app),
                                                 addDecode(app), addBkEncode(app), addBkDecode(app),
                                                 addCheck(app),  addScan(app)};

    // Set last: subcommands copy their parent's footer when created.
    app.footer(kExitStatuses);

    // The subcommand is always the first argument: the tool itself has no
    // options but --help and --version.
    const Subcommand *chosen = nullptr;
    std::string names;
    for (const Subcommand &s : subcommands) {
        const std::string &name = s.parser->get_name();
        if (args.size() > 1 && name == args[1]) chosen = &s;
        // Joins the names with commas and puts " or " before the last, giving "seed, key, ...,
        // check or scan". s is a reference into the vector, so comparing addresses finds the last
        // entry.
        names += (names.empty() ? "" : &s == &subcommands.back() ? " or " : ", ") + name;
    }
    const std::string command = chosen != nullptr ? args[1] : "";

    // Borrows the characters of args, which outlives the call to parse.
    std::vector<const char *> argv;
    argv.reserve(args.size());
    for (const std::string &a : args) argv.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp &e) {
        // Requests for help and the version arrive as exceptions derived from ParseError, so their
        // handlers have to come before the general one, which would report them as errors.
        // app.exit prints the text and returns the status.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        if (chosen != nullptr) {
            // An unknown option is looked for first, because the parser's own message may blame a
            // later argument instead.
            const std::string unknown = unknownOption(chosen->parser, args);
            const std::string message =
                unknown.empty() ? parserMessage(e) : unknownOptionMessage(command, unknown);
            return report(command, badUsage(message));
        }
        if (args.size() < 2) return report("", badUsage("a subcommand is needed: " + names));
        // An empty first argument also ends up here: index 0 of an empty string is the null
        // character, not a dash.
        if (args[1][0] != '-') return report("", badUsage("unknown subcommand '" + args[1] + "'"));
        return report("", badUsage("unknown option '" + args[1] + "'"));
    }

    try {
        // parsed() is true for the subcommand on the command line, and just one is allowed, so one
        // command runs.
        for (const Subcommand &s : subcommands)
            if (s.parser->parsed()) s.run();
    } catch (const Failure &f) {
        // Failure has no std::exception base, so without this handler it would pass the ones below
        // and end in main as an unexpected failure.
        return report(command, f);
    } catch (const Error &e) {
        // An Error from the library concerns the data, so it gets status 1 and no pointer to the
        // help.
        return report(command, withoutPrefix(e.what()), kExitBadInput, false);
    } catch (const std::bad_alloc &) {
        return report(command, "out of memory", kExitMemory, false);
    } catch (const std::exception &e) {
        // Comes last because std::bad_alloc derives from std::exception and would otherwise be
        // caught here, with status 4 in place of 5.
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
        // Has to come before the first read or write on the standard streams, and so before any
        // command runs.
        ruvedaz::cli::useBinaryStdio();
        return ruvedaz::cli::run(ruvedaz::cli::commandLine(argc, argv));
    } catch (const std::bad_alloc &) {
        // Prints a fixed text and builds no string, since memory may still be short.
        std::fprintf(stderr, "ruvedaz: out of memory\n");
        return ruvedaz::cli::kExitMemory;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ruvedaz: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "ruvedaz: unexpected failure\n");
    }
    // Reached from the last two handlers: a failure with no status of its own ends with 4.
    return ruvedaz::cli::kExitIo;
}
