// SPDX-License-Identifier: MIT
// Findings as JSON, the one writer every front end that speaks JSON uses,
// and their members in order, from which the tool also writes CSV.
#ifndef RUVEDAZ_SCAN_JSON_H
#define RUVEDAZ_SCAN_JSON_H

#include <string>
#include <string_view>
#include <vector>

#include "ruvedaz/scan.hpp"

namespace ruvedaz::scan {

// s as a JSON string, quotes included, appended to out, so that the result
// is valid UTF-8 whatever s holds: '"' and '\\' escaped, control bytes as
// \u00XX, well-formed UTF-8 as it is, and each byte that is no part of a
// well-formed UTF-8 sequence as \ufffd (the replacement character).
void appendJsonString(std::string &out, std::string_view s);

// Whether s is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool isUtf8(std::string_view s);

// s with each byte that is no part of a well-formed UTF-8 sequence
// replaced by U+FFFD, as appendJsonString shows it.
std::string withReplacement(std::string_view s);

// Whether a finding's decoded bytes appear, as a string (see findingMembers).
enum class JsonText { none, string };

// One member of a finding's JSON object: a string (bytes, which the writer
// escapes), or a number, true, false or null written as it stands.
struct JsonMember {
    std::string_view name;
    bool isString = false;
    std::string value;
};

// The members of `ruvedaz scan --json`, in order: "file" when file is
// given, then kind, offset, length, key (hex), key_source,
// key_source_offset, verified, time, score, flow and frame (null outside a
// capture), and with text "text" (null for a seed). A string member whose
// bytes are not UTF-8 (a file name, decoded text) is followed by the same
// name with "_hex", its bytes in hex, since the string shows them as
// U+FFFD.
std::vector<JsonMember> findingMembers(const Finding &f, const std::string *file, bool inCapture,
                                       JsonText text);

// The finding as one JSON object of those members. Every front end that
// speaks JSON writes findings through it.
std::string findingJson(const Finding &f, const std::string *file, bool inCapture, JsonText text);

// {"file":...,"error":...}: a file that could not be scanned, or the damage
// that ended a capture, in the same stream as its findings.
std::string fileErrorJson(const std::string &file, std::string_view message);

} // namespace ruvedaz::scan

#endif
