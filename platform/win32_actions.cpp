// Replacing a duplicate by a further name of the file kept, on Windows:
// both named relative to their verified directories' handles, the new name
// made beside the member under a temporary one (NT's link call on the
// keeper's handle) and then moved over the member's, so the member's name is
// never missing and a failure leaves it as it was.
#include <winternl.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/utf8.h"
#include "platform/win32_files.h"
#include "platform/win32_platform.h"

namespace vemo {

namespace {

action_result answer(action_outcome outcome) { return {outcome, 0, {}}; }

action_result failure(NTSTATUS status) {
    return {action_outcome::failed, 0, "Windows status " + std::to_string(static_cast<unsigned long>(status))};
}

// Gives file the further name name in dir (link) or moves it there (rename);
// replace lets it take the place of a file of that name. NT's link and
// rename records share this layout.
NTSTATUS set_name(HANDLE file, HANDLE dir, const std::wstring& name, bool replace, FILE_INFORMATION_CLASS what) {
    struct name_record {
        BOOLEAN replace_if_exists;
        HANDLE root_directory;
        ULONG file_name_length;
        WCHAR file_name[1];
    };
    const std::size_t bytes = offsetof(name_record, file_name) + name.size() * sizeof(wchar_t);
    std::vector<std::uint64_t> words(bytes / sizeof(std::uint64_t) + 1);
    auto* record = reinterpret_cast<name_record*>(words.data());
    record->replace_if_exists = replace ? TRUE : FALSE;
    record->root_directory = dir;
    record->file_name_length = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::memcpy(record->file_name, name.data(), name.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK status;
    return NtSetInformationFile(file, &status, record, static_cast<ULONG>(bytes), what);
}

constexpr FILE_INFORMATION_CLASS LINK = FileLinkInformation;
constexpr FILE_INFORMATION_CLASS RENAME = FileRenameInformation;
constexpr NTSTATUS NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS NOT_SAME_DEVICE = static_cast<NTSTATUS>(0xC00000D4L);
constexpr NTSTATUS ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022L);

// Removes the temporary name in dir while it is still a name of keeper.
void remove_temporary(HANDLE dir, const std::wstring& name, const file_identity& keeper) {
    const unique_handle made = open_in(dir, name, DELETE, FILE_NON_DIRECTORY_FILE);
    const std::optional<file_facts> facts = made ? facts_of(made.get()) : std::nullopt;
    if (!facts || facts->id != keeper) return;
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(made.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

action_result win32_platform::link_over(dir_handle keeper_dir, const find_record& keeper, own_links& keeper_done,
                                        dir_handle member_dir, const find_record& member,
                                        const own_unlinks& member_done) {
    if (!attributes_trusted(keeper.id.device) || !attributes_trusted(member.id.device)) {
        return answer(action_outcome::not_available);
    }
    const unique_handle keeper_parent = dirs_.open(keeper_dir);
    const unique_handle member_parent = dirs_.open(member_dir);
    if (!keeper_parent || !member_parent) return answer(action_outcome::changed);
    const unique_handle kept = open_in(keeper_parent.get(), wide_of(keeper.name),
                                       FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_NON_DIRECTORY_FILE);
    const std::optional<file_facts> facts = kept ? facts_of(kept.get()) : std::nullopt;
    if (!facts || !is_plain_file(facts->attributes)) return answer(action_outcome::changed);
    const find_record now = record_of(*facts, keeper.name);
    if (now.date != keeper.date || now.time != keeper.time ||
        !same_keeper_as_listed({now.id, now.size, now.stamp, now.links},
                               {keeper.id, keeper.size, keeper.stamp, keeper.links}, keeper_done, true)) {
        return answer(action_outcome::changed);
    }
    const std::optional<find_record> other = entry_of(member_dir, member.name);
    if (other && other->id == now.id) return answer(action_outcome::already);
    std::uint32_t links = 0;
    if (!other || !open_listed(member_dir, member, member_done, FILE_READ_ATTRIBUTES, links)) {
        return answer(action_outcome::changed);
    }
    // Owners are access lists here, which a link does not merge: the
    // attributes are the mode a link would change for the member's readers.
    constexpr std::uint8_t mode_bits = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM;
    if (now.id.device != other->id.device) return answer(action_outcome::other_device);
    if ((now.attrib & mode_bits) != (other->attrib & mode_bits)) return answer(action_outcome::other_mode);

    std::wstring temporary;
    for (unsigned attempt = 0;; ++attempt) {
        temporary = L".vemo-link." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(attempt);
        const NTSTATUS made = set_name(kept.get(), member_parent.get(), temporary, false, LINK);
        if (made >= 0) break;
        if (made == NOT_SAME_DEVICE) return answer(action_outcome::other_device);
        if (made == ACCESS_DENIED) return answer(action_outcome::not_permitted);
        if (made != NAME_COLLISION || attempt == 100) return failure(made);
    }
    if (link_made_action_) std::exchange(link_made_action_, {})();
    const unique_handle made = open_in(member_parent.get(), temporary, DELETE, FILE_NON_DIRECTORY_FILE);
    const std::optional<file_facts> made_facts = made ? facts_of(made.get()) : std::nullopt;
    if (!made_facts || made_facts->id != now.id ||
        !open_listed(member_dir, member, member_done, FILE_READ_ATTRIBUTES, links)) {
        remove_temporary(member_parent.get(), temporary, now.id);
        return answer(action_outcome::changed);
    }
    const NTSTATUS moved = set_name(made.get(), member_parent.get(), wide_of(member.name), true, RENAME);
    if (moved < 0) {
        remove_temporary(member_parent.get(), temporary, now.id);
        return failure(moved);
    }
    note_own_link(keeper_done, now.links);
    return answer(action_outcome::done);
}

std::optional<find_record> win32_platform::entry_of(dir_handle dir, const std::string& name) {
    const unique_handle parent = dirs_.open(dir);
    const unique_handle file =
        parent ? open_in(parent.get(), wide_of(name), FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE) : unique_handle();
    const std::optional<file_facts> facts = file ? facts_of(file.get()) : std::nullopt;
    if (!facts) return std::nullopt;
    return record_of(*facts, name);
}

}  // namespace vemo
