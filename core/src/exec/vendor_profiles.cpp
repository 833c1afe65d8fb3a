// The compiled-in table of device families.
#include "exec/vendor_profiles.hpp"

#include <array>

#include "exec/device_text.hpp"

namespace qv::exec {

namespace {

using sv = std::string_view;

// The host-name shape most CLIs share: "Router>", "sw1(config-if)#".
constexpr sv kHostPrompt = R"((?m)(?:^|\n)[\w.+-][\w.+/-]{0,63}(?:\([^)\r\n]+\))?[>#]\s*$)";

constexpr std::array<sv, 2> kJunosAliases{"juniper", "junos"};
constexpr std::array<sv, 3> kJunosErrors{"syntax error", "unknown command", "error:"};
constexpr std::array<sv, 4> kIosAliases{"cisco", "ios", "ios-xe", "iosxe"};
constexpr std::array<sv, 4> kIosErrors{"% Invalid input", "% Incomplete command", "% Ambiguous command",
                                       "% Unknown command"};
constexpr std::array<sv, 3> kNxosAliases{"nx-os", "nxos", "nexus"};
constexpr std::array<sv, 3> kNxosErrors{"% Invalid command", "% Incomplete command", "% Ambiguous command"};
constexpr std::array<sv, 3> kXrAliases{"ios-xr", "iosxr", "xr"};
constexpr std::array<sv, 3> kXrErrors{"% Invalid input", "% Incomplete command", "% Ambiguous command"};
constexpr std::array<sv, 2> kAsaAliases{"asa", "cisco-asa"};
constexpr std::array<sv, 2> kAsaErrors{"ERROR:", "% Invalid input"};
constexpr std::array<sv, 4> kNokiaAliases{"nokia", "sros", "sr-os", "md-cli"};
constexpr std::array<sv, 3> kNokiaErrors{"MINOR:", "MAJOR:", "Error:"};
constexpr std::array<sv, 2> kSrlAliases{"srlinux", "sr-linux"};
constexpr std::array<sv, 1> kErrorColon{"Error:"};
constexpr std::array<sv, 2> kAristaAliases{"arista", "eos"};
constexpr std::array<sv, 3> kAristaErrors{"% Invalid input", "% Incomplete command", "% Ambiguous command"};
constexpr std::array<sv, 3> kProcurveAliases{"procurve", "aruba", "procurve-switch"};
constexpr std::array<sv, 2> kProcurveErrors{"Invalid input:", "Ambiguous command"};
constexpr std::array<sv, 3> kAoscxAliases{"aos-cx", "aoscx", "aruba-cx"};
constexpr std::array<sv, 2> kAoscxErrors{"Invalid input:", "% Incomplete"};
constexpr std::array<sv, 2> kComwareAliases{"comware", "hpe-comware"};
constexpr std::array<sv, 2> kComwareErrors{"% Unrecognized command", "% Wrong parameter"};
constexpr std::array<sv, 2> kHuaweiAliases{"huawei", "vrp"};
constexpr std::array<sv, 2> kHuaweiErrors{"Error:", "Unrecognized command"};
constexpr std::array<sv, 2> kMikrotikAliases{"mikrotik", "routeros"};
constexpr std::array<sv, 3> kMikrotikErrors{"bad command name", "expected end of command", "syntax error"};
constexpr std::array<sv, 3> kFortinetAliases{"fortinet", "fortios", "fortigate"};
constexpr std::array<sv, 2> kFortinetErrors{"Command fail", "Unknown action"};
constexpr std::array<sv, 3> kPanosAliases{"panos", "paloalto", "palo-alto"};
constexpr std::array<sv, 2> kPanosErrors{"Invalid syntax", "Unknown command"};
constexpr std::array<sv, 3> kExosAliases{"exos", "extremexos", "extreme"};
constexpr std::array<sv, 2> kExosErrors{"Error:", "% Invalid"};
constexpr std::array<sv, 2> kVossAliases{"voss", "extreme-voss"};
constexpr std::array<sv, 4> kVyosAliases{"vyos", "edgeos", "ubiquiti", "ubnt"};
constexpr std::array<sv, 2> kVyosErrors{"Invalid command", "command not found"};
constexpr std::array<sv, 3> kOs10Aliases{"os10", "dell", "dell-os10"};
constexpr std::array<sv, 2> kOs10Errors{"% Error:", "% Invalid input"};
constexpr std::array<sv, 2> kCienaAliases{"ciena", "saos"};
constexpr std::array<sv, 2> kCienaErrors{"ERROR:", "Invalid"};
constexpr std::array<sv, 2> kAxosAliases{"axos", "calix"};
constexpr std::array<sv, 2> kAxosErrors{"syntax error", "% Invalid"};
constexpr std::array<sv, 3> kLinuxAliases{"linux", "bsd", "shell"};
constexpr std::array<sv, 2> kLinuxErrors{"command not found", "No such file"};
constexpr std::array<sv, 3> kBaytechAliases{"baytech", "bay-tech", "rpc"};
constexpr std::array<sv, 2> kBaytechErrors{"Invalid", "Error"};
constexpr std::array<sv, 1> kTl1Aliases{"tl1"};
constexpr std::array<sv, 2> kTl1Errors{"DENY", "IPNV"};

const std::array<VendorProfile, 24> kProfiles{{
    {"junos", kJunosAliases, kJunosErrors,
     R"((?m)(?:^|\n)(?:(?:\{[^}\r\n]+\}\s*)?[\w.+-]+@[\w.-]+(?::RE:\d+)?[>#%]|%)\s*$)", "set cli screen-length 0"},
    {"ios", kIosAliases, kIosErrors, kHostPrompt, "terminal length 0"},
    {"nxos", kNxosAliases, kNxosErrors, kHostPrompt, "terminal length 0"},
    {"ios-xr", kXrAliases, kXrErrors, R"((?m)(?:^|\n)[\w./:-]+(?:\([^)\r\n]+\))?[>#]\s*$)", "terminal length 0"},
    {"asa", kAsaAliases, kAsaErrors, kHostPrompt, "terminal pager 0"},
    {"nokia", kNokiaAliases, kNokiaErrors,
     R"((?m)(?:^|\n)(?:\*?[AB]:[\w.@:-]+[>#]|\*?\([^)\r\n]*\)\[[^\r\n]*\]|\[[/][^\r\n]*\])\s*$)",
     "environment no more"},
    {"srlinux", kSrlAliases, kErrorColon, R"((?m)(?:^|\n)--\{[^}\r\n]+\}--\[[^\r\n]*\]--\s*$)",
     "environment pager false"},
    {"arista", kAristaAliases, kAristaErrors, kHostPrompt, "terminal length 0"},
    {"procurve", kProcurveAliases, kProcurveErrors, kHostPrompt, "no page"},
    {"aos-cx", kAoscxAliases, kAoscxErrors, kHostPrompt, "no page"},
    {"comware", kComwareAliases, kComwareErrors, R"((?m)(?:^|\n)[<\[][^@>\r\n]+[>\]]\s*$)", "screen-length disable"},
    {"huawei", kHuaweiAliases, kHuaweiErrors, R"((?m)(?:^|\n)[<\[][^@>\r\n]+[>\]]\s*$)",
     "screen-length 0 temporary"},
    {"mikrotik", kMikrotikAliases, kMikrotikErrors, R"((?m)(?:^|\n)\[[^\r\n]+\][^\r\n]*>\s*$)", std::nullopt},
    {"fortinet", kFortinetAliases, kFortinetErrors, R"((?m)(?:^|\n)[\w.-]+ [#$]\s*$)", std::nullopt},
    {"panos", kPanosAliases, kPanosErrors, R"((?m)(?:^|\n)[\w.-]+@[\w.-]+[>#]\s*$)", "set cli pager off"},
    {"exos", kExosAliases, kExosErrors, R"((?m)(?:^|\n)(?:\* )?[\w.-]+(?:\.\d+)? #\s*$)", "disable clipaging"},
    {"voss", kVossAliases, kErrorColon, R"((?m)(?:^|\n)[\w.-]+:\d+[>#]\s*$)", "terminal more disable"},
    {"vyos", kVyosAliases, kVyosErrors, R"((?m)(?:^|\n)[\w.-]+@[\w.-]+(?::[^\r\n]*)?[#$]\s*$)", std::nullopt},
    {"os10", kOs10Aliases, kOs10Errors, kHostPrompt, "terminal length 0"},
    {"ciena", kCienaAliases, kCienaErrors, R"((?m)(?:^|\n)[\w.+-][\w.+/-]{0,63}[>#]\s*$)", "terminal more off"},
    {"axos", kAxosAliases, kAxosErrors, kHostPrompt, "terminal length 0"},
    {"linux", kLinuxAliases, kLinuxErrors, R"((?m)(?:^|\n)(?:[\w.-]+@[\w.-]+:[^\r\n]*[#$]|[#$])\s*$)", std::nullopt},
    {"baytech", kBaytechAliases, kBaytechErrors,
     R"((?im)(?:^|\n)(?:Enter username>|Enter Selection>|RPC-[\w.-]+>|.+\(Y/N\).*)\s*$)", std::nullopt},
    {"tl1", kTl1Aliases, kTl1Errors,
     R"((?m)(?:^|\n)(?:CLI\(C\) or a TL1 login\(T\) or TL1 normal session\(N\)\? \[N\]|<)\s*$)", std::nullopt},
}};

struct BannerWord {
    sv word;
    sv vendor;
};
constexpr std::array<BannerWord, 36> kBannerWords{{
    {"sr linux", "srlinux"},     {"srlinux", "srlinux"},   {"timos", "nokia"},       {"nokia", "nokia"},
    {"adaptive security", "asa"}, {"cisco asa", "asa"},     {"ios xr", "ios-xr"},     {"ios-xr", "ios-xr"},
    {"nx-os", "nxos"},           {"nexus", "nxos"},        {"arista", "arista"},     {"aos-cx", "aos-cx"},
    {"arubaos-cx", "aos-cx"},    {"procurve", "procurve"}, {"comware", "comware"},   {"huawei", "huawei"},
    {"vrp", "huawei"},           {"fortigate", "fortinet"}, {"fortios", "fortinet"}, {"pan-os", "panos"},
    {"pa-vm", "panos"},          {"extremexos", "exos"},   {"exos", "exos"},         {"voss", "voss"},
    {"edgeos", "vyos"},          {"vyos", "vyos"},         {"ubiquiti", "vyos"},     {"os10", "os10"},
    {"dell emc", "os10"},        {"ciena", "ciena"},       {"saos", "ciena"},        {"axos", "axos"},
    {"calix", "axos"},           {"junos", "junos"},       {"mikrotik", "mikrotik"}, {"routeros", "mikrotik"},
}};

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::span<const VendorProfile> vendor_profiles() { return kProfiles; }

const VendorProfile* vendor_profile(std::string_view name) {
    std::string key = lower(trim(name));
    if (key.empty()) return nullptr;
    for (const auto& p : kProfiles) {
        if (p.name == key) return &p;
        for (auto a : p.aliases)
            if (a == key) return &p;
    }
    return nullptr;
}

std::optional<VendorPattern> vendor_prompt_pattern(std::string_view name) {
    const VendorProfile* p = vendor_profile(name);
    if (!p) return std::nullopt;
    return VendorPattern{std::string(p->name), std::string(p->prompt_pattern)};
}

std::optional<std::string> vendor_from_banner(std::string_view text) {
    std::string l = lower(text);
    for (const auto& b : kBannerWords)
        if (contains(l, b.word)) return std::string(b.vendor);
    return std::nullopt;
}

bool is_fortinet_prompt(std::string_view line) {
    std::size_t n = line.rfind(' ');
    if (n == std::string_view::npos || n == 0) return false;
    if (n + 2 != line.size()) return false;
    char last = line.back();
    if (last != '#' && last != '$') return false;
    for (char c : line.substr(0, n))
        if (!(is_ascii_alnum(c) || c == '-' || c == '_')) return false;
    return true;
}

bool is_huawei_prompt(std::string_view line) {
    if (starts_with(line, "<")) return ends_with(line, ">") && !contains(line, '@');
    if (starts_with(line, "[")) return ends_with(line, "]") && !contains(line, '@') && !contains(line, ' ');
    return false;
}

bool is_exos_prompt(std::string_view line) {
    std::string_view t = trim(line);
    if (t.size() < 2 || !ends_with(t, " #")) return false;
    return contains(t, '.') || starts_with(t, "*");
}

bool is_voss_prompt(std::string_view line) {
    if (contains(line, '@')) return false;
    std::size_t colon = line.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    if (contains(line.substr(0, colon), ' ')) return false;
    std::string_view rest = line.substr(colon + 1);
    while (!rest.empty() && (rest.back() == '#' || rest.back() == '>')) rest.remove_suffix(1);
    if (rest.empty()) return false;
    for (char c : rest)
        if (c < '0' || c > '9') return false;
    return line.back() == '>' || line.back() == '#';
}

std::string vendor_profile_names() {
    std::string out;
    for (const auto& p : kProfiles) {
        if (!out.empty()) out += ", ";
        out += p.name;
    }
    return out;
}

}  // namespace qv::exec
