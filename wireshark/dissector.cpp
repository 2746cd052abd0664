// SPDX-License-Identifier: MIT
// The ruvedaz protocol for Wireshark: KeySeeds, Bk blobs and messages in TCP
// and UDP payload, decoded and verified by the scanner (unit.cpp). Found by
// heuristics on TCP and UDP, or on a port given with "Decode As".
//
// Within a TCP stream Wireshark's reassembly joins segments: while a blob or
// a message that has begun reads on to the end of the payload without an
// end that verifies, the dissector asks for one more segment from where it
// begins, up to the scanner's longest finding. A seed gives the key for the
// later payload of its conversation, in both directions.
//
// Every byte is read through tvb_get_ptr() over the captured length, which
// the tvb checks; nothing here throws a C++ exception (unit.cpp catches its
// own), and no C++ object lives across a call that may throw Wireshark's.
#include <cinttypes>
#include <cstring>

#include <epan/conversation.h>
#include <epan/dissectors/packet-tcp.h>
#include <epan/expert.h>
#include <epan/packet.h>
#include <epan/prefs.h>
#include <epan/proto_data.h>
#include <epan/strutil.h>
#include <wsutil/report_message.h>

#include "ruvedaz/detail/format.h"
#include "ruvedaz/scan.hpp"
#include "unit.h"

using ruvedaz::wireshark::Key;
using ruvedaz::wireshark::Shown;
using ruvedaz::wireshark::Source;
using ruvedaz::wireshark::Unit;

extern "C" {
WS_DLL_PUBLIC_DEF extern const char plugin_version[];
WS_DLL_PUBLIC_DEF extern const int plugin_want_major;
WS_DLL_PUBLIC_DEF extern const int plugin_want_minor;
WS_DLL_PUBLIC void plugin_register(void);
}

const char plugin_version[] = RUVEDAZ_WIRESHARK_VERSION;
const int plugin_want_major = RUVEDAZ_WIRESHARK_WANT_MAJOR;
const int plugin_want_minor = RUVEDAZ_WIRESHARK_WANT_MINOR;

namespace {

int proto_ruvedaz = -1;
int hf_kind = -1;
int hf_seed_time = -1;
int hf_seed_key = -1;
int hf_blob_key_length = -1;
int hf_blob_key = -1;
int hf_message_key = -1;
int hf_key_source = -1;
int hf_text = -1;
int hf_chk_stated = -1;
int hf_chk_computed = -1;
int hf_verified = -1;
int ett_ruvedaz = -1;
expert_field ei_chk_mismatch = EI_INIT;
expert_field ei_odd_key_length = EI_INIT;
expert_field ei_cut = EI_INIT;
dissector_handle_t ruvedaz_handle;

// Preferences: hex keys, and the longest blob or message looked for (which
// bounds what one reassembly holds).
const char *pref_keys = "";
guint pref_max_length = 1U << 20;
Key *user_keys = nullptr;
size_t user_key_count = 0;

// The keys of the seeds a conversation carried: the last kRemembered, each
// with the frame (and the dissector call within it) that found it, so that
// a frame dissected again takes the keys it took the first time. Of those
// before a frame, the newest kInUse serve it, as the scanner keeps its
// newest 32.
constexpr size_t kRemembered = 64;
constexpr size_t kInUse = 32;
constexpr size_t kSeedKeyRoom = 16;
struct SeedKey {
    guint32 frame;
    guint32 call;
    guint8 length;
    guint8 bytes[kSeedKeyRoom];
};
// A unit TCP was asked to complete, per direction: the frame where it began
// and the sequence number its bytes go on from. A later segment of that
// direction that starts beyond it means the capture lost bytes in between,
// and the unit never completes.
struct Pending {
    guint32 frame;
    guint32 nextSeq;
    bool set;
};
struct ConversationKeys {
    guint32 count; // ever added; the last kRemembered are kept
    SeedKey ring[kRemembered];
    Pending pending[2];
};
// What a gap cut, kept with the frame after the gap for later passes.
struct GapNote {
    guint32 begun;
    guint32 missing;
};
constexpr guint32 kGapKey = 1;

const char *kindName(int kind) {
    return ruvedaz::scan::toString(static_cast<ruvedaz::scan::FindingKind>(kind));
}

const char *sourceName(Source s) {
    switch (s) {
    case Source::blobHeader: return "blob_header";
    case Source::seedHere:
    case Source::seedEarlier: return "seed";
    case Source::user: return "user";
    case Source::time: return "time";
    }
    return "?";
}

// The keys preference: hex keys separated by commas, semicolons or white
// space; within one key the bytes may be separated by ':', '-' or '.'.
void parseKeys() {
    static wmem_allocator_t *keys_pool = nullptr;
    if (keys_pool != nullptr) wmem_destroy_allocator(keys_pool);
    keys_pool = wmem_allocator_new(WMEM_ALLOCATOR_SIMPLE);
    user_keys = nullptr;
    user_key_count = 0;
    gchar **words = g_strsplit_set(pref_keys != nullptr ? pref_keys : "", ",; \t\n", -1);
    guint n = g_strv_length(words);
    user_keys = wmem_alloc_array(keys_pool, Key, n == 0 ? 1 : n);
    GByteArray *bytes = g_byte_array_new();
    for (guint i = 0; i < n; ++i) {
        if (words[i][0] == '\0') continue;
        g_byte_array_set_size(bytes, 0);
        if (hex_str_to_bytes(words[i], bytes, FALSE) == FALSE || bytes->len == 0) {
            report_failure("ruvedaz.keys: \"%s\" is not a key in hex (such as "
                           "0102030405060708090a0b0c); it is left out",
                           words[i]);
            continue;
        }
        auto *copy = static_cast<guint8 *>(wmem_memdup(keys_pool, bytes->data, bytes->len));
        user_keys[user_key_count++] = {copy, bytes->len};
    }
    g_byte_array_free(bytes, TRUE);
    g_strfreev(words);
}

// The dissector calls within one frame, counted: a frame may hold several
// pieces of payload (a reassembled unit and the rest of its segment).
guint32 nextCall(packet_info *pinfo) {
    auto *calls = static_cast<guint32 *>(p_get_proto_data(pinfo->pool, pinfo, proto_ruvedaz, 0));
    if (calls == nullptr) {
        calls = wmem_new0(pinfo->pool, guint32);
        p_add_proto_data(pinfo->pool, pinfo, proto_ruvedaz, 0, calls);
    }
    return (*calls)++;
}

// The seed keys that serve this piece: found before it, newest first.
size_t keysBefore(const ConversationKeys *c, guint32 frame, guint32 call, Key *out) {
    if (c == nullptr) return 0;
    size_t n = 0;
    const guint32 kept = c->count < kRemembered ? c->count : static_cast<guint32>(kRemembered);
    for (guint32 i = 0; i < kept && n < kInUse; ++i) {
        const SeedKey &k = c->ring[(c->count - 1 - i) % kRemembered];
        if (k.frame < frame || (k.frame == frame && k.call < call)) out[n++] = {k.bytes, k.length};
    }
    return n;
}

ConversationKeys *conversationState(packet_info *pinfo, bool create) {
    conversation_t *conv =
        create ? find_or_create_conversation(pinfo) : find_conversation_pinfo(pinfo, 0);
    if (conv == nullptr) return nullptr;
    auto *c = static_cast<ConversationKeys *>(conversation_get_proto_data(conv, proto_ruvedaz));
    if (c == nullptr && create) {
        c = wmem_new0(wmem_file_scope(), ConversationKeys);
        conversation_add_proto_data(conv, proto_ruvedaz, c);
    }
    return c;
}

// 0 or 1, the same for every segment of one direction.
int directionOf(const packet_info *pinfo) {
    const int by = cmp_address(&pinfo->src, &pinfo->dst);
    return by < 0 || (by == 0 && pinfo->srcport < pinfo->destport) ? 0 : 1;
}

// On the first pass, whether this segment starts past the bytes a pending
// unit of its direction needs (the capture lost them); later passes read
// what the first one found.
const GapNote *gapBefore(packet_info *pinfo, const tcpinfo *tcp) {
    if (PINFO_FD_VISITED(pinfo))
        return static_cast<const GapNote *>(
            p_get_proto_data(wmem_file_scope(), pinfo, proto_ruvedaz, kGapKey));
    if (tcp == nullptr || tcp->is_reassembled != FALSE) return nullptr;
    ConversationKeys *c = conversationState(pinfo, false);
    if (c == nullptr) return nullptr;
    Pending &p = c->pending[directionOf(pinfo)];
    if (!p.set || static_cast<gint32>(tcp->seq - p.nextSeq) <= 0) return nullptr;
    auto *note = wmem_new(wmem_file_scope(), GapNote);
    note->begun = p.frame;
    note->missing = tcp->seq - p.nextSeq;
    p_add_proto_data(wmem_file_scope(), pinfo, proto_ruvedaz, kGapKey, note);
    p.set = false;
    return note;
}

void rememberPending(packet_info *pinfo, const tcpinfo *tcp, bool more) {
    if (PINFO_FD_VISITED(pinfo) || tcp == nullptr) return;
    ConversationKeys *c = conversationState(pinfo, more);
    if (c == nullptr) return;
    Pending &p = c->pending[directionOf(pinfo)];
    p.set = more;
    p.frame = pinfo->num;
    p.nextSeq = tcp->nxtseq;
}

void rememberSeed(packet_info *pinfo, guint32 call, const Shown &s) {
    if (s.key.length > kSeedKeyRoom) return;
    ConversationKeys *c = conversationState(pinfo, true);
    // A key it holds already keeps its first seed.
    const guint32 kept = c->count < kRemembered ? c->count : static_cast<guint32>(kRemembered);
    for (guint32 i = 0; i < kept; ++i)
        if (c->ring[i].length == s.key.length &&
            std::memcmp(c->ring[i].bytes, s.key.bytes, s.key.length) == 0)
            return;
    SeedKey &k = c->ring[c->count % kRemembered];
    k.frame = pinfo->num;
    k.call = call;
    k.length = static_cast<guint8>(s.key.length);
    std::memcpy(k.bytes, s.key.bytes, s.key.length);
    ++c->count;
}

// A key over the bytes it came from (the seed, the blob header, the message).
void addKey(proto_tree *t, int hf, tvbuff_t *tvb, gint off, gint len, const Key &key) {
    proto_tree_add_bytes_with_length(t, hf, tvb, off, len, key.bytes,
                                     static_cast<gint>(key.length));
}

void addFinding(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, const Shown &s) {
    const auto off = static_cast<gint>(s.offset);
    const auto len = static_cast<gint>(s.length);
    proto_item *ti = proto_tree_add_item(tree, proto_ruvedaz, tvb, off, len, ENC_NA);
    proto_item_append_text(ti, ", %s%s", kindName(s.kind),
                           s.kind == 0 ? "" : (s.verified ? ", verified" : ", not verified"));
    proto_tree *t = proto_item_add_subtree(ti, ett_ruvedaz);
    proto_tree_add_string(t, hf_kind, tvb, off, len, kindName(s.kind));
    switch (static_cast<ruvedaz::scan::FindingKind>(s.kind)) {
    case ruvedaz::scan::FindingKind::seed: {
        nstime_t when;
        when.secs = static_cast<time_t>(s.seedEpoch);
        when.nsecs = 0;
        proto_tree_add_time(t, hf_seed_time, tvb, off, len, &when);
        addKey(t, hf_seed_key, tvb, off, len, s.key);
        proto_tree_add_string(t, hf_key_source, tvb, off, len, sourceName(s.source));
        break;
    }
    case ruvedaz::scan::FindingKind::blob: {
        proto_tree_add_uint(t, hf_blob_key_length, tvb, off, RUVEDAZ_FORMAT_BK_HEADER_LEN,
                            s.key.length);
        addKey(t, hf_blob_key, tvb, off, RUVEDAZ_FORMAT_BK_HEADER_LEN, s.key);
        proto_tree_add_string(t, hf_key_source, tvb, off, len, sourceName(s.source));
        break;
    }
    case ruvedaz::scan::FindingKind::message:
        addKey(t, hf_message_key, tvb, off, len, s.key);
        proto_tree_add_string(t, hf_key_source, tvb, off, len, sourceName(s.source));
        break;
    }
    if (s.text != nullptr && s.textLength != 0) {
        // The decoded bytes as a data source of their own: the bytes pane
        // shows them beside the frame's.
        tvbuff_t *decoded =
            tvb_new_child_real_data(tvb, s.text, s.textLength, static_cast<gint>(s.textLength));
        add_new_data_source(pinfo, decoded,
                            s.kind == static_cast<int>(ruvedaz::scan::FindingKind::blob)
                                ? "Decoded ruvedaz blob"
                                : "Decoded ruvedaz message");
        proto_tree_add_item(t, hf_text, decoded, 0, static_cast<gint>(s.textLength), ENC_NA);
    }
    if (s.hasStated) proto_tree_add_int(t, hf_chk_stated, tvb, off, len, s.stated);
    if (s.hasComputed) proto_tree_add_int(t, hf_chk_computed, tvb, off, len, s.computed);
    proto_item *v = proto_tree_add_boolean(t, hf_verified, tvb, off, len, s.verified ? 1U : 0U);
    if (s.hasStated && s.hasComputed && s.stated != s.computed)
        expert_add_info_format(pinfo, v, &ei_chk_mismatch,
                               "Check value mismatch: the text states %" PRId32
                               ", its bytes give %" PRId32,
                               s.stated, s.computed);
}

// One piece of payload. explicitly: the port was given with Decode As, so
// that what cannot be opened is worth a note even without a finding.
int dissectPiece(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, bool explicitly,
                 const tcpinfo *tcp) {
    const guint captured = tvb_captured_length(tvb);
    if (captured == 0) return 0;
    const guint8 *bytes = tvb_get_ptr(tvb, 0, static_cast<gint>(captured));
    const guint32 call = nextCall(pinfo);
    const GapNote *gap = pinfo->ptype == PT_TCP ? gapBefore(pinfo, tcp) : nullptr;

    Key seedKeys[kInUse];
    size_t seedCount = 0;
    if (conversation_t *conv = find_conversation_pinfo(pinfo, 0); conv != nullptr)
        seedCount = keysBefore(
            static_cast<const ConversationKeys *>(conversation_get_proto_data(conv, proto_ruvedaz)),
            pinfo->num, call, seedKeys);

    Unit unit;
    const size_t length = captured;
    const size_t maxFindingLen = pref_max_length;
    if (!ruvedaz::wireshark::examine(bytes, length, user_keys, user_key_count, seedKeys, seedCount,
                                     maxFindingLen, pinfo->pool, unit))
        return 0;

    // A begun blob or message: within TCP, one more segment from its start.
    size_t shown = unit.count;
    bool more = false;
    bool cut = false;
    if (unit.openFrom >= 0) {
        if (pinfo->ptype == PT_TCP && pinfo->can_desegment > 0) {
            more = true;
            pinfo->desegment_offset = static_cast<int>(unit.openFrom);
            pinfo->desegment_len = DESEGMENT_ONE_MORE_SEGMENT;
            shown = 0;
            while (shown < unit.count &&
                   static_cast<int64_t>(unit.findings[shown].offset) < unit.openFrom)
                ++shown;
        } else if (captured < tvb_reported_length(tvb)) {
            cut = true; // the capture holds the frame cut short
        }
    }
    if (pinfo->ptype == PT_TCP) rememberPending(pinfo, tcp, more);
    const bool odd =
        explicitly && unit.oddBlobKeyLength != 0 && (shown == 0 || unit.findings[0].offset != 0);
    if (shown == 0 && !cut && !odd && gap == nullptr) return more ? static_cast<int>(captured) : 0;

    col_set_str(pinfo->cinfo, COL_PROTOCOL, "RUVEDAZ");
    col_clear(pinfo->cinfo, COL_INFO);
    for (size_t i = 0; i < shown; ++i) {
        const Shown &s = unit.findings[i];
        if (s.kind == static_cast<int>(ruvedaz::scan::FindingKind::seed) &&
            !PINFO_FD_VISITED(pinfo))
            rememberSeed(pinfo, call, s);
        col_append_sep_str(pinfo->cinfo, COL_INFO, ", ", kindName(s.kind));
        if (s.kind != static_cast<int>(ruvedaz::scan::FindingKind::seed))
            col_append_str(pinfo->cinfo, COL_INFO, s.verified ? " (verified)" : " (not verified)");
        addFinding(tvb, pinfo, tree, unit.findings[i]);
    }
    if (cut || odd || gap != nullptr) {
        proto_item *ti = proto_tree_add_item(tree, proto_ruvedaz, tvb, 0, -1, ENC_NA);
        if (gap != nullptr)
            expert_add_info_format(pinfo, ti, &ei_cut,
                                   "A blob or message begun in frame %u is cut by a capture gap: "
                                   "%u bytes before this segment are missing",
                                   gap->begun, gap->missing);
        if (cut)
            expert_add_info_format(pinfo, ti, &ei_cut,
                                   "A blob or message from offset %" PRId64
                                   " is cut short: the capture holds %u of the frame's %u "
                                   "payload bytes",
                                   unit.openFrom, captured, tvb_reported_length(tvb));
        if (odd)
            expert_add_info_format(pinfo, ti, &ei_odd_key_length,
                                   "Bk header with an odd key length, %d: no blob can be "
                                   "opened with it",
                                   unit.oddBlobKeyLength);
    }
    return static_cast<int>(captured);
}

// Over TCP, data is its tcpinfo.
const tcpinfo *tcpInfo(const packet_info *pinfo, void *data) {
    return pinfo->ptype == PT_TCP ? static_cast<const tcpinfo *>(data) : nullptr;
}

gboolean heuristic(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, void *data) {
    return dissectPiece(tvb, pinfo, tree, false, tcpInfo(pinfo, data)) > 0 ? TRUE : FALSE;
}

int dissectPort(tvbuff_t *tvb, packet_info *pinfo, proto_tree *tree, void *data) {
    return dissectPiece(tvb, pinfo, tree, true, tcpInfo(pinfo, data));
}

void registerProtocol() {
    static hf_register_info hf[] = {
        {&hf_kind,
         {"Kind", "ruvedaz.kind", FT_STRING, BASE_NONE, nullptr, 0x0, "seed, blob or message",
          HFILL}},
        {&hf_seed_time,
         {"Seed time", "ruvedaz.seed.time", FT_ABSOLUTE_TIME, ABSOLUTE_TIME_UTC, nullptr, 0x0,
          "The UTC instant the KeySeed holds", HFILL}},
        {&hf_seed_key,
         {"Seed key", "ruvedaz.seed.key", FT_BYTES, BASE_NONE, nullptr, 0x0,
          "The key the KeySeed gives", HFILL}},
        {&hf_blob_key_length,
         {"Blob key length", "ruvedaz.blob.key_length", FT_UINT8, BASE_DEC, nullptr, 0x0,
          "The key length the Bk header names", HFILL}},
        {&hf_blob_key,
         {"Blob key", "ruvedaz.blob.key", FT_BYTES, BASE_NONE, nullptr, 0x0,
          "The key the Bk header carries", HFILL}},
        {&hf_message_key,
         {"Message key", "ruvedaz.message.key", FT_BYTES, BASE_NONE, nullptr, 0x0,
          "The key the message decodes under, from key position 0", HFILL}},
        {&hf_key_source,
         {"Key source", "ruvedaz.key_source", FT_STRING, BASE_NONE, nullptr, 0x0,
          "blob_header, seed (this seed, or one earlier in the conversation), user (the "
          "keys preference) or time",
          HFILL}},
        {&hf_text,
         {"Text", "ruvedaz.text", FT_BYTES, BASE_SHOW_ASCII_PRINTABLE, nullptr, 0x0,
          "The decoded bytes", HFILL}},
        {&hf_chk_stated,
         {"Stated check value", "ruvedaz.chk.stated", FT_INT32, BASE_DEC, nullptr, 0x0,
          "The number after the text's last colon", HFILL}},
        {&hf_chk_computed,
         {"Computed check value", "ruvedaz.chk.computed", FT_INT32, BASE_DEC, nullptr, 0x0,
          "The check value the text's bytes give", HFILL}},
        {&hf_verified,
         {"Verified", "ruvedaz.verified", FT_BOOLEAN, BASE_NONE, nullptr, 0x0,
          "A check value verified the text (never for a seed)", HFILL}},
    };
    static gint *ett[] = {&ett_ruvedaz};
    static ei_register_info ei[] = {
        {&ei_chk_mismatch,
         {"ruvedaz.chk.mismatch", PI_CHECKSUM, PI_WARN, "Check value mismatch", EXPFILL}},
        {&ei_odd_key_length,
         {"ruvedaz.blob.odd_key_length", PI_MALFORMED, PI_NOTE, "Bk header with an odd key length",
          EXPFILL}},
        {&ei_cut,
         {"ruvedaz.cut", PI_SEQUENCE, PI_NOTE, "Blob or message cut by a capture gap", EXPFILL}},
    };
    proto_ruvedaz =
        proto_register_protocol("ruvedaz seeds, blobs and messages", "RUVEDAZ", "ruvedaz");
    proto_register_field_array(proto_ruvedaz, hf, array_length(hf));
    proto_register_subtree_array(ett, array_length(ett));
    expert_module_t *expert = expert_register_protocol(proto_ruvedaz);
    expert_register_field_array(expert, ei, array_length(ei));

    module_t *prefs = prefs_register_protocol(proto_ruvedaz, parseKeys);
    prefs_register_string_preference(
        prefs, "keys", "Keys",
        "Keys to look for messages under, in hex, separated by commas or spaces "
        "(such as 0102030405060708090a0b0c). Seeds in a conversation give their keys "
        "without this.",
        &pref_keys);
    prefs_register_uint_preference(
        prefs, "max_length", "Longest blob or message",
        "The longest blob body or message looked for, in bytes (64 to 1073741824): TCP "
        "segments are joined while one that has begun is shorter than this.",
        10, &pref_max_length);
    ruvedaz_handle = create_dissector_handle(dissectPort, proto_ruvedaz);
}

void registerHandoff() {
    heur_dissector_add("tcp", heuristic, "ruvedaz over TCP", "ruvedaz_tcp", proto_ruvedaz,
                       HEURISTIC_ENABLE);
    heur_dissector_add("udp", heuristic, "ruvedaz over UDP", "ruvedaz_udp", proto_ruvedaz,
                       HEURISTIC_ENABLE);
    dissector_add_for_decode_as("tcp.port", ruvedaz_handle);
    dissector_add_for_decode_as("udp.port", ruvedaz_handle);
    parseKeys();
}

} // namespace

void plugin_register(void) {
    static proto_plugin plugin;
    plugin.register_protoinfo = registerProtocol;
    plugin.register_handoff = registerHandoff;
    proto_register_plugin(&plugin);
}
