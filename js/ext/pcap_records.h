// SPDX-License-Identifier: MIT
// pcap and pcapng files read from memory, for the WebAssembly module, which
// has no libpcap: records for the capture code the native tool shares.
#ifndef RUVEDAZ_JS_PCAP_RECORDS_H
#define RUVEDAZ_JS_PCAP_RECORDS_H

#include <cstdint>
#include <memory>
#include <span>

#include "capture/reader.h"

namespace ruvedaz::wasm {

// A reader over a whole capture in memory, which must outlive it. Damage
// (a cut record, a block length that does not add up, an unknown format)
// ends the records with an error that names the frame.
std::unique_ptr<scan::RecordReader> readCaptureRecords(std::span<const uint8_t> file);

} // namespace ruvedaz::wasm

#endif
