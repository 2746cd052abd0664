// SPDX-License-Identifier: MIT
// Findings as JSON, the one writer every front end that speaks JSON uses.
#ifndef RUVEDAZ_SCAN_JSON_H
#define RUVEDAZ_SCAN_JSON_H

#include <string>
#include <string_view>

#include "ruvedaz/scan.hpp"

namespace ruvedaz::scan {

// s as a JSON string, quotes included, appended to out: '"' and '\\'
// escaped, control bytes as \u00XX; other bytes pass as they are.
void appendJsonString(std::string &out, std::string_view s);

// The finding as one JSON object, the schema of `ruvedaz scan --json`:
// "file" first when file is given, then kind, offset, length, key (hex),
// key_source, key_source_offset, verified, time, score, flow and frame
// (null outside a capture), and "text" (hex of the decoded bytes) when
// withText. Every front end that speaks JSON writes findings through it.
std::string findingJson(const Finding &f, const std::string *file, bool inCapture, bool withText);

} // namespace ruvedaz::scan

#endif
