// SPDX-License-Identifier: MIT
#include "scan/json.h"

#include <cstdint>
#include <cstdio>
#include <span>

#include "scan/scanner.h"

namespace ruvedaz::scan {

namespace {

// The length of the well-formed UTF-8 sequence at s[at], or 0 (Unicode's
// table of well-formed byte sequences).
std::size_t utf8Length(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0U;
    };
    const unsigned c = byte(0);
    if (c < 0x80) return 1;
    const auto tail = [&](std::size_t i) { return (byte(i) & 0xC0U) == 0x80U; };
    if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return byte(1) >= lo && byte(1) <= hi && tail(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return byte(1) >= lo && byte(1) <= hi && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
}

std::string hexOf(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string_view asText(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

std::span<const uint8_t> asBytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

// A string member, and its bytes in hex under hexName when they are not UTF-8.
void addString(std::vector<JsonMember> &m, std::string_view name, std::string_view hexName,
               std::string_view value) {
    m.push_back({name, true, std::string(value)});
    if (!isUtf8(value)) m.push_back({hexName, true, hexOf(asBytes(value))});
}

std::string objectOf(const std::vector<JsonMember> &members) {
    std::string s = "{";
    for (const JsonMember &member : members) {
        if (s.size() > 1) s += ',';
        s += '"';
        s += member.name;
        s += "\":";
        if (member.isString)
            appendJsonString(s, member.value);
        else
            s += member.value;
    }
    return s + "}";
}

} // namespace

bool isUtf8(std::string_view s) {
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t n = utf8Length(s, at);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

std::string withReplacement(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t n = utf8Length(s, at);
        out.append(n == 0 ? std::string_view("\xEF\xBF\xBD") : s.substr(at, n));
        at += n == 0 ? 1 : n;
    }
    return out;
}

void appendJsonString(std::string &out, std::string_view s) {
    out += '"';
    for (std::size_t at = 0; at < s.size();) {
        const auto c = static_cast<unsigned char>(s[at]);
        const std::size_t n = utf8Length(s, at);
        if (n == 0) {
            out += "\\ufffd";
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out.append(s.substr(at, n));
        }
        at += n;
    }
    out += '"';
}

std::vector<JsonMember> findingMembers(const Finding &f, const std::string *file, bool inCapture,
                                       JsonText text) {
    std::vector<JsonMember> m;
    const auto plain = [&](std::string_view name, std::string value) {
        m.push_back({name, false, std::move(value)});
    };
    const bool seed = f.kind == FindingKind::seed;
    if (file != nullptr) addString(m, "file", "file_hex", *file);
    m.push_back({"kind", true, toString(f.kind)});
    plain("offset", std::to_string(f.offset));
    plain("length", std::to_string(f.length));
    m.push_back({"key", true, hexOf(f.key)});
    m.push_back({"key_source", true, toString(f.keySource)});
    plain("key_source_offset",
          f.keySource == KeySource::seed ? std::to_string(f.keySourceOffset) : "null");
    plain("verified", f.verified ? "true" : "false");
    if (f.seedTime)
        m.push_back({"time", true, formatUtc(*f.seedTime)});
    else
        plain("time", "null");
    // Under a window key: the last second that gives the key, and how many do.
    const bool timed = f.keySource == KeySource::time && f.timeLast;
    if (timed)
        m.push_back({"time_last", true, formatUtc(*f.timeLast)});
    else
        plain("time_last", "null");
    plain("time_count", timed ? std::to_string(f.timeCount) : "null");
    char score[32];
    std::snprintf(score, sizeof score, "%.3f", f.score);
    plain("score", seed ? "null" : score);
    if (inCapture)
        m.push_back({"flow", true, f.flow});
    else
        plain("flow", "null");
    plain("frame", inCapture ? std::to_string(f.frame) : "null");
    if (text == JsonText::string && seed)
        plain("text", "null");
    else if (text == JsonText::string)
        addString(m, "text", "text_hex", asText(f.decoded));
    return m;
}

std::string findingJson(const Finding &f, const std::string *file, bool inCapture, JsonText text) {
    return objectOf(findingMembers(f, file, inCapture, text));
}

std::string fileErrorJson(const std::string &file, std::string_view message) {
    std::vector<JsonMember> m;
    addString(m, "file", "file_hex", file);
    m.push_back({"error", true, std::string(message)});
    return objectOf(m);
}

} // namespace ruvedaz::scan
