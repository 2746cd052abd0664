// SPDX-License-Identifier: MIT
#include "scan/json.h"

#include <cstdio>
#include <span>

#include "scan/scanner.h"

namespace ruvedaz::scan {

void appendJsonString(std::string &out, std::string_view s) {
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    out += '"';
}

namespace {

void appendHex(std::string &out, std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += '"';
    for (const uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    out += '"';
}

} // namespace

std::string findingJson(const Finding &f, const std::string *file, bool inCapture, bool withText) {
    std::string s = "{";
    if (file != nullptr) {
        s += "\"file\":";
        appendJsonString(s, *file);
        s += ',';
    }
    s += "\"kind\":\"" + std::string(toString(f.kind)) + "\"";
    s += ",\"offset\":" + std::to_string(f.offset);
    s += ",\"length\":" + std::to_string(f.length);
    s += ",\"key\":";
    appendHex(s, f.key);
    s += ",\"key_source\":\"" + std::string(toString(f.keySource)) + "\"";
    s += ",\"key_source_offset\":";
    s += f.keySource == KeySource::seed ? std::to_string(f.keySourceOffset) : "null";
    s += std::string(",\"verified\":") + (f.verified ? "true" : "false");
    s += ",\"time\":";
    if (f.seedTime) {
        s += '"';
        s += formatUtc(*f.seedTime);
        s += '"';
    } else {
        s += "null";
    }
    char score[32];
    std::snprintf(score, sizeof score, "%.3f", f.score);
    s += ",\"score\":" + (f.kind == FindingKind::seed ? std::string("null") : score);
    s += ",\"flow\":";
    if (inCapture)
        appendJsonString(s, f.flow);
    else
        s += "null";
    s += ",\"frame\":" + (inCapture ? std::to_string(f.frame) : "null");
    if (withText) {
        s += ",\"text\":";
        appendHex(s, f.decoded);
    }
    return s + "}";
}

} // namespace ruvedaz::scan
