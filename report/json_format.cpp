#include "report/json_format.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/run_options.h"
#include "catalogue/file_list.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "report/listing.h"
#include "report/path_lists.h"
#include "report/run_totals.h"

namespace vemo {

namespace {

bool in(unsigned char c, unsigned low, unsigned high) { return c >= low && c <= high; }

// The length of the UTF-8 sequence at s[i], 0 when none is valid there.
// With surrogates, the three bytes of a surrogate are a sequence too.
std::size_t sequence_at(std::string_view s, std::size_t i, bool surrogates) {
    const auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    const unsigned char second = static_cast<unsigned char>(byte(1));
    std::size_t length = 0;
    bool second_ok = false;
    if (in(lead, 0xC2, 0xDF)) {
        length = 2;
        second_ok = in(second, 0x80, 0xBF);
    } else if (in(lead, 0xE0, 0xEF)) {
        length = 3;
        second_ok = lead == 0xE0   ? in(second, 0xA0, 0xBF)
                    : lead == 0xED ? in(second, 0x80, surrogates ? 0xBF : 0x9F)
                                   : in(second, 0x80, 0xBF);
    } else if (in(lead, 0xF0, 0xF4)) {
        length = 4;
        second_ok = lead == 0xF0   ? in(second, 0x90, 0xBF)
                    : lead == 0xF4 ? in(second, 0x80, 0x8F)
                                   : in(second, 0x80, 0xBF);
    }
    if (!second_ok) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (!in(static_cast<unsigned char>(byte(k)), 0x80, 0xBF)) return 0;
    }
    return length;
}

void append_escape(std::string& out, unsigned unit) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
}

void append_ascii(std::string& out, char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        append_escape(out, static_cast<unsigned char>(c));
    } else {
        out += c;
    }
}

// The code point of the valid sequence of length bytes at s[i].
unsigned code_point_at(std::string_view s, std::size_t i, std::size_t length) {
    static constexpr unsigned LEAD_BITS[] = {0, 0, 0x1F, 0x0F, 0x07};
    unsigned point = static_cast<unsigned char>(s[i]) & LEAD_BITS[length];
    for (std::size_t k = 1; k < length; ++k) point = point << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return point;
}

template <typename Number>
void append_number(std::string& out, Number n) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

void append_field(std::string& out, std::string_view key, std::uint64_t n) {
    out += ",\"";
    out += key;
    out += "\":";
    append_number(out, n);
}

void append_criteria(std::string& out, std::uint8_t flags) {
    static constexpr std::pair<std::uint8_t, std::string_view> NAMES[] = {
        {MATCH_CONTENTS, "contents"}, {MATCH_NAME, "name"}, {MATCH_SIZE, "size"}, {MATCH_DATE, "date"}};
    out += "\"criteria\":[";
    bool first = true;
    for (const auto& [bit, name] : NAMES) {
        if ((flags & bit) == 0) continue;
        if (!first) out += ',';
        first = false;
        out += '"';
        out += name;
        out += '"';
    }
    out += ']';
}

// 1 without asking for an entry listed with one name: only a file with
// more costs a status call.
std::uint32_t links_of(const file_entry& entry) {
    return entry.linked ? sys().link_count(entry.dir->handle, entry.name) : 1;
}

// The fields after a file's path, bounded in length, written through a
// pointer into a buffer of their own and appended at once: a format call
// or a string append per field would cost more than the path.
class fields_text {
public:
    void put(std::string_view text) {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    template <typename Number>
    void put_number(Number n) {
        at_ = std::to_chars(at_, chars_ + sizeof chars_, n).ptr;
    }
    std::string_view text() const { return {chars_, static_cast<std::size_t>(at_ - chars_)}; }

private:
    // Five numbers of at most 20 digits, the date and the field names.
    char chars_[256];
    char* at_ = chars_;
};

void append_file(std::string& out, const file_entry& entry, std::uint64_t device, std::uint32_t links,
                 bool utf16_names, std::string& path) {
    path.clear();
    append_entry_path(path, entry);
    out += "{\"path\":";
    append_json_string(out, path, utf16_names);
    fields_text fields;
    fields.put(",\"size\":");
    fields.put_number(entry.size);
    fields.put(",\"mtime_ns\":");
    fields.put_number(entry.stamp.modified_ns);
    fields.put(",\"dos_time\":\"");
    fields.put(date_time_text(entry).text());
    fields.put("\",\"device\":");
    fields.put_number(device);
    fields.put(",\"inode\":");
    fields.put_number(entry.inode);
    fields.put(",\"links\":");
    if (links == 0) {
        fields.put("null");
    } else {
        fields.put_number(links);
    }
    fields.put("}");
    out += fields.text();
}

// The bytes a JSON string holds as they are, alone: printable ASCII but the
// quote and the backslash. A table, as every byte of every path is asked.
struct plain_bytes {
    bool is[256] = {};
    constexpr plain_bytes() {
        for (unsigned c = 0x20; c < 0x7F; ++c) is[c] = c != '"' && c != '\\';
    }
};
constexpr plain_bytes PLAIN;

bool plain_byte(unsigned char c) { return PLAIN.is[c]; }

}  // namespace

void append_json_string(std::string& out, std::string_view name, bool utf16_names) {
    out += '"';
    for (std::size_t i = 0; i < name.size();) {
        // Most names are plain ASCII throughout: taken a run at a time.
        std::size_t run = i;
        while (run < name.size() && plain_byte(static_cast<unsigned char>(name[run]))) ++run;
        if (run != i) {
            out.append(name, i, run - i);
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            append_ascii(out, name[i]);
            ++i;
            continue;
        }
        const std::size_t length = sequence_at(name, i, utf16_names);
        if (length == 0) {
            append_escape(out, 0xDC00 + c);
            ++i;
            continue;
        }
        const unsigned point = code_point_at(name, i, length);
        if (point <= 0x9F || (point >= 0xD800 && point <= 0xDFFF)) {
            append_escape(out, point);
        } else {
            out.append(name, i, length);
        }
        i += length;
    }
    out += '"';
}

namespace {

// The groups whose lines are still to be made: their members' positions and
// link counts (asked on the main thread, the platform's), and where each
// group's members begin.
constexpr std::size_t GROUPS_A_SLICE = 64;

// Groups whose lines are to be made: their members' positions and link
// counts (asked on the main thread, the platform's), where each group's
// members begin, and the lines once made, a text a slice of groups.
struct json_batch {
    struct group_span {
        std::uint8_t criteria;
        std::int64_t size;
        std::size_t first;  // in members
    };
    std::vector<group_span> groups;
    std::vector<std::size_t> members;
    std::vector<std::uint32_t> links;
    std::vector<std::string> texts;  // reused, so their pages are touched once
    std::size_t slices = 0;
    std::function<void(index_queue&)> make_slices;

    void clear() {
        groups.clear();
        members.clear();
        links.clear();
        slices = 0;
    }
};

// Two batches: while the helpers make one's lines, the scan fills the other.
struct json_writer {
    json_batch batches[2];
    json_batch* filling = &batches[0];
    json_batch* made = &batches[1];  // started, or made and not written
    bool in_hand = false;            // made holds a batch
    std::unique_ptr<thread_team> team;  // from the first batch to the report's end
    std::vector<std::uint64_t> devices;  // devices_seen(): device_of takes a lock a call
    // Small enough that a batch's lines stay in memory touched before, as
    // fresh pages cost more than the threads win; large enough that the
    // helpers' start is paid many times over.
    std::size_t most_members = 8192;
};

json_writer& writer() {
    static json_writer w;
    return w;
}



// devices: devices_seen(), taken once, as device_of takes a lock a call.
void append_group(std::string& text, const json_batch& b, std::size_t k, const std::vector<std::uint64_t>& devices,
                  bool utf16_names, std::string& path) {
    const json_batch::group_span& g = b.groups[k];
    const std::size_t end = k + 1 < b.groups.size() ? b.groups[k + 1].first : b.members.size();
    text += '{';
    append_criteria(text, g.criteria);
    text += ",\"size\":";
    append_number(text, g.size);
    text += ",\"files\":[";
    for (std::size_t m = g.first; m < end; ++m) {
        if (m != g.first) text += ',';
        const file_entry& entry = file_list[b.members[m]];
        append_file(text, entry, devices[entry.device], b.links[m], utf16_names, path);
    }
    text += "]}\n";
}

// Sets b up to make its lines, a slice of groups an index.
void plan_slices(json_batch& b, const std::vector<std::uint64_t>& devices) {
    b.slices = (b.groups.size() + GROUPS_A_SLICE - 1) / GROUPS_A_SLICE;
    if (b.texts.size() < b.slices) b.texts.resize(b.slices);
    const bool utf16_names = sys().utf16_names();
    b.make_slices = [&b, &devices, utf16_names](index_queue& queue) {
        std::string path;
        for (std::size_t s = queue.take(); s < b.slices; s = queue.take()) {
            std::string& text = b.texts[s];
            text.clear();
            const std::size_t end = std::min(b.groups.size(), (s + 1) * GROUPS_A_SLICE);
            for (std::size_t k = s * GROUPS_A_SLICE; k < end; ++k) append_group(text, b, k, devices, utf16_names, path);
        }
    };
}

thread_team& team_of(json_writer& w) {
    if (!w.team) w.team = std::make_unique<thread_team>(sys().worker_threads());
    return *w.team;
}

// Writes the batch whose lines the helpers were making, once they are made.
void write_made(json_writer& w) {
    if (!w.in_hand) return;
    w.in_hand = false;
    // Its own writes must not call back for what is held.
    hold_back_output(nullptr);
    team_of(w).wait();
    for (std::size_t s = 0; s < w.made->slices; ++s) write_format(w.made->texts[s]);
    w.made->clear();
}

// Hands the full batch to the helpers and goes on filling the other.
void start_filled(json_writer& w) {
    write_made(w);
    if (w.devices.empty()) w.devices = devices_seen();
    std::swap(w.filling, w.made);
    plan_slices(*w.made, w.devices);
    w.in_hand = true;
    team_of(w).start(w.made->slices, w.made->make_slices);
}

}  // namespace

void add_json_group(const duplicate_group& group) {
    json_writer& w = writer();
    json_batch& b = *w.filling;
    b.groups.push_back({group.criteria, group.size, b.members.size()});
    for (std::size_t pos : group.members) {
        b.members.push_back(pos);
        b.links.push_back(links_of(file_list[pos]));
    }
    if (b.members.size() >= w.most_members) start_filled(w);
    hold_back_output(write_json_groups);
}

void write_json_groups() {
    hold_back_output(nullptr);
    json_writer& w = writer();
    write_made(w);
    json_batch& b = *w.filling;
    if (b.groups.empty()) return;
    if (w.devices.empty()) w.devices = devices_seen();
    plan_slices(b, w.devices);
    // A run whose lines fit one slice starts no thread.
    if (b.slices > 1) {
        team_of(w).run(b.slices, b.make_slices);
    } else {
        index_queue queue(b.slices);
        b.make_slices(queue);
    }
    for (std::size_t s = 0; s < b.slices; ++s) write_format(b.texts[s]);
    b.clear();
}

void set_json_batch_members(std::size_t most) { writer().most_members = most; }

void finish_json_groups() {
    write_json_groups();
    writer().team.reset();
    writer().devices.clear();
}

void forget_json_groups() {
    hold_back_output(nullptr);
    json_writer& w = writer();
    if (w.team) w.team->wait();
    w.team.reset();
    w.in_hand = false;
    w.devices.clear();
    for (json_batch& b : w.batches) b.clear();
}

void write_json_statistics() {
    std::string text = "{\"statistics\":{\"total_files\":";
    append_number(text, totals.total_files);
    append_field(text, "total_bytes", totals.total_bytes);
    append_field(text, "duplicate_groups", totals.dup_names);
    append_field(text, "duplicate_files", totals.dup_files);
    append_field(text, "duplicate_bytes", totals.dup_bytes);
    text += "}}\n";
    write_format(text);
}

}  // namespace vemo
