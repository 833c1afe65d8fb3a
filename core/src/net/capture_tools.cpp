// The capture readiness check and the search for the Wireshark programs.
#include "net/capture_tools.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "net/capture.hpp"
#include "base/text.hpp"

namespace qv::net {

namespace {

bool is_executable_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool is_plain_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Like which_on_path, but a file this user may not run counts: dumpcap can
// be installed for the members of one group only (root:wireshark 0754), and
// then readiness must say so rather than call it missing.
std::optional<std::string> file_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            const std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (is_plain_file(candidate)) return candidate.string();
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}
std::optional<CaptureReadiness>& cache_slot() {
    static std::optional<CaptureReadiness> slot;
    return slot;
}

ToolCheck ok_item(std::string id) {
    ToolCheck t;
    t.id = std::move(id);
    t.ok = true;
    return t;
}

ToolCheck failing(std::string id, std::string missing, std::string command, std::string_view url,
                  std::string_view label) {
    ToolCheck t;
    t.id = std::move(id);
    t.missing = std::move(missing);
    t.command = std::move(command);
    t.url = std::string(url);
    t.urlLabel = std::string(label);
    return t;
}

}  // namespace

std::optional<std::string> which_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::string_view rest(path);
    while (!rest.empty() || path[0] != '\0') {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            const std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (is_executable_file(candidate)) return candidate.string();
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::vector<std::string> dumpcap_candidates() {
    std::vector<std::string> out{"/usr/bin/dumpcap", "/usr/local/bin/dumpcap", "/usr/sbin/dumpcap"};
    if (auto hit = which_on_path("dumpcap")) {
        bool seen = false;
        for (const auto& c : out) seen = seen || c == *hit;
        if (!seen) out.push_back(*hit);
    }
    return out;
}

std::optional<std::string> find_dumpcap() {
    if (auto hit = file_on_path("dumpcap")) return hit;
    for (const auto& c : dumpcap_candidates())
        if (is_plain_file(c)) return c;
    return std::nullopt;
}

std::optional<std::string> find_tshark() {
    if (auto hit = which_on_path("tshark")) return hit;
    if (auto dumpcap = find_dumpcap()) {
        const auto beside = std::filesystem::path(*dumpcap).parent_path() / "tshark";
        if (is_executable_file(beside)) return beside.string();
    }
    for (const char* c : {"/usr/bin/tshark", "/usr/local/bin/tshark"})
        if (is_executable_file(c)) return std::string(c);
    return std::nullopt;
}

std::optional<std::string> find_wireshark() {
    if (auto hit = which_on_path("wireshark")) return hit;
    for (const char* c : {"/usr/bin/wireshark", "/usr/local/bin/wireshark"})
        if (is_executable_file(c)) return std::string(c);
    return std::nullopt;
}

bool output_mentions_permission(std::string_view text) {
    const std::string lower = ascii_lower(text);
    for (std::string_view p :
         {"permission", "not permitted", "operation not permitted", "don't have permission", "do not have permission"})
        if (lower.find(p) != std::string::npos) return true;
    return false;
}

bool is_root() { return ::geteuid() == 0; }

bool capture_caps_in(std::string_view v) {
    // struct vfs_cap_data: magic_etc, then permitted and inheritable of the
    // low 32 capabilities (little-endian); cap_net_admin is 12, cap_net_raw 13.
    if (v.size() < 12) return false;
    const auto u32 = [&](std::size_t at) {
        std::uint32_t x = 0;
        for (int i = 3; i >= 0; --i) x = x << 8 | static_cast<unsigned char>(v[at + static_cast<std::size_t>(i)]);
        return x;
    };
    const std::uint32_t revision = u32(0) & 0xFF000000u;
    if (revision != 0x01000000u && revision != 0x02000000u && revision != 0x03000000u) return false;
    const std::uint32_t wanted = (1u << 12) | (1u << 13);
    return (u32(4) & wanted) == wanted;
}

CaptureRights capture_rights(const std::filesystem::path& dumpcap) {
    CaptureRights r;
    struct stat st {};
    if (::stat(dumpcap.c_str(), &st) == 0) {
        if (const group* g = ::getgrgid(st.st_gid)) r.group = g->gr_name;
    }
    if (is_root()) {
        r.kind = CaptureRights::Kind::Ok;
        return r;
    }
    char value[64];
    const ssize_t n = ::getxattr(dumpcap.c_str(), "security.capability", value, sizeof value);
    const bool caps = n > 0 && capture_caps_in(std::string_view(value, static_cast<std::size_t>(n)));
    const bool setuid_root = st.st_uid == 0 && (st.st_mode & S_ISUID) != 0;
    if (!caps && !setuid_root) return r;
    const bool may_run = ::access(dumpcap.c_str(), X_OK) == 0;
    r.kind = may_run ? CaptureRights::Kind::Ok : CaptureRights::Kind::NotInGroup;
    if (r.kind == CaptureRights::Kind::NotInGroup && r.group.empty()) r.group = "wireshark";
    return r;
}

std::optional<std::string> dumpcap_listing_error(const std::string& dumpcap) {
    auto run = run_program(dumpcap, {"-D"}, std::chrono::milliseconds(4000));
    if (!run) return fmt::format("dumpcap -D could not be run ({}).", run.error().message);
    const auto list = parse_capture_interfaces(run->out);
    const std::string combined = run->out + "\n" + run->err;
    const bool permission = output_mentions_permission(combined);
    if (run->exit_code == 0 && !permission && !list.empty()) return std::nullopt;
    const auto first = first_nonblank_line(combined);
    const std::string line = first ? *first : std::string("dumpcap produced no output");
    if (run->exit_code == 0 && list.empty() && !permission)
        return fmt::format("dumpcap -D listed no capture devices. {}", line);
    if (!first) return std::string("dumpcap -D failed.");
    return fmt::format("dumpcap -D failed. {}", line);
}

CaptureReadiness check_capture_readiness(bool force) {
    if (!force) {
        std::lock_guard lock(cache_mutex());
        if (cache_slot()) return *cache_slot();
    }
    CaptureReadiness r;
    r.checked = true;
    const auto dumpcap = find_dumpcap();
    r.installed = dumpcap.has_value();
    r.path = dumpcap.value_or("");
    std::optional<std::string> listing_error;
    if (dumpcap) listing_error = dumpcap_listing_error(*dumpcap);

    if (dumpcap)
        r.items.push_back(ok_item("dumpcap"));
    else
        r.items.push_back(failing("dumpcap", "Wireshark is not installed, so dumpcap is missing.",
                                  "", kWiresharkDownloadUrl,
                                  "Download Wireshark"));

    // The capture rights take the place of the packet driver's item.
    bool go_on = true;
    CaptureRights rights;
    if (dumpcap)
        rights = capture_rights(*dumpcap);
    else if (is_root())
        rights.kind = CaptureRights::Kind::Ok;
    if (rights.kind == CaptureRights::Kind::NoRights) {
        r.items.push_back(failing(
            "npcap",
            "dumpcap has no capture rights here. dumpcap needs the cap_net_raw and cap_net_admin capabilities "
            "(or root) to capture packets on Linux. Let the wireshark group capture, then add yourself to the "
            "wireshark group (sudo usermod -aG wireshark $USER) and log in again.",
            "sudo dpkg-reconfigure wireshark-common\nsudo usermod -aG wireshark $USER\n", kCapturePrivilegesUrl,
            "Capture privileges"));
        go_on = false;
    } else if (rights.kind == CaptureRights::Kind::NotInGroup) {
        r.items.push_back(failing(
            "npcap-admin",
            fmt::format("dumpcap may capture only for members of the group \u201c{}\u201d, which blocks capture "
                        "unless Quivenly is run as root. Add yourself to the {} group (sudo usermod -aG {} $USER) "
                        "and log in again.",
                        rights.group, rights.group, rights.group),
            fmt::format("sudo usermod -aG {} $USER\n", rights.group), kCapturePrivilegesUrl, "Capture privileges"));
        go_on = false;
    } else {
        r.items.push_back(ok_item("npcap"));
    }
    if (go_on && dumpcap && listing_error) {
        r.items.push_back(failing("dumpcap-open",
                                  fmt::format("dumpcap could not list or open a capture device. {} The device name "
                                              "on Linux is the interface name, such as eth0 or lo.",
                                              *listing_error),
                                  "", kWiresharkDownloadUrl, "Download Wireshark"));
    }
    r.ready = true;
    for (const auto& i : r.items) r.ready = r.ready && i.ok;
    r.message = r.ready ? fmt::format("dumpcap is ready ({}).", r.path)
                        : std::string("Packet capture is not ready on this computer.");
    std::lock_guard lock(cache_mutex());
    cache_slot() = r;
    return r;
}

std::optional<CaptureReadiness> cached_capture_readiness() {
    std::lock_guard lock(cache_mutex());
    return cache_slot();
}

}  // namespace qv::net
