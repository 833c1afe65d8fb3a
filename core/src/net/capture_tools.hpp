// Finding dumpcap, tshark and Wireshark, and deciding whether packet capture
// can work here: each missing piece is a check item with a fix. The last
// answer is kept process-wide so a session start or the start-up state reads
// it without running anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/net_records.hpp"

namespace qv::net {

inline constexpr std::string_view kWiresharkDownloadUrl = "https://www.wireshark.org/download.html";
inline constexpr std::string_view kCapturePrivilegesUrl = "https://wiki.wireshark.org/CaptureSetup/CapturePrivileges";
inline constexpr const char* kCapturePermissionHint =
    "Linux: give dumpcap capture rights (sudo dpkg-reconfigure wireshark-common), add yourself to the wireshark "
    "group (sudo usermod -aG wireshark $USER) and log in again, or run Quivenly as root.";

// The first executable regular file called `name` in an absolute folder of
// PATH (relative entries are skipped: they depend on where we were started).
std::optional<std::string> which_on_path(std::string_view name);
std::vector<std::string> dumpcap_candidates();
std::optional<std::string> find_dumpcap();
std::optional<std::string> find_tshark();
std::optional<std::string> find_wireshark();

bool output_mentions_permission(std::string_view text);
bool is_root();

// May this process capture with the dumpcap at `path`?
struct CaptureRights {
    enum class Kind { Ok, NoRights, NotInGroup } kind = Kind::NoRights;
    std::string group;  // the group dumpcap's file belongs to
};
// Root; or dumpcap has both cap_net_raw and cap_net_admin (its
// "security.capability" attribute) and this user may run it; or it is
// set-user-ID root and may be run. Capabilities or set-user-ID on a file
// this user may not run (not in its group) is NotInGroup.
CaptureRights capture_rights(const std::filesystem::path& dumpcap);
// The capability bits of a "security.capability" value: both capture
// capabilities in the permitted set.
bool capture_caps_in(std::string_view xattr_value);

// The listing step of the check: none when dumpcap -D listed devices, else
// the listing error.
std::optional<std::string> dumpcap_listing_error(const std::string& dumpcap);

// Blocking (runs dumpcap -D, up to about 4 s). Without `force` a kept
// answer is returned as it is.
CaptureReadiness check_capture_readiness(bool force);
std::optional<CaptureReadiness> cached_capture_readiness();

}  // namespace qv::net
