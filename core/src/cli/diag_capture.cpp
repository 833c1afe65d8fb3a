// The capture diagnostic report.
#include "cli/diag_capture.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "cli/output.hpp"
#include "net/adapters.hpp"
#include "net/capture.hpp"
#include "net/capture_tools.hpp"
#include "platform/atomic_file.hpp"
#include "store/store.hpp"
#include "base/text.hpp"

namespace qv::cli {

namespace {

const char* yes_no(bool b) { return b ? "yes" : "no"; }

void add_block(std::vector<std::string>& lines, std::string_view text) {
    bool any = false;
    for (std::string_view l : text_lines(text)) {
        lines.push_back(fmt::format("  {}", l));
        any = true;
    }
    if (!any) lines.emplace_back("  (no output)");
}

}  // namespace

int run_diag_capture(const Args& args) {
    namespace fs = std::filesystem;
    const fs::path config = store::config_dir();
    (void)store::ensure_settings_file(config, store::default_log_dir());
    const Settings settings = store::load_settings(config);
    const fs::path logs = settings.logDir;
    // A report of its own each run (an earlier one may be what shows the
    // fault); a file named with --out is written where it was asked for.
    const auto asked = option_value(args, "--out");
    fs::path out = asked ? fs::path(*asked) : logs / "capture-diag.txt";
    if (out.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(out.parent_path(), ec);
    }

    std::vector<std::string> lines{"Quivenly capture diagnostic", "os: linux", "dumpcap candidates:"};
    for (const auto& c : net::dumpcap_candidates()) {
        std::error_code ec;
        lines.push_back(fmt::format("  {}  {}", c, fs::exists(c, ec) ? "found" : "missing"));
    }
    const auto dumpcap = net::find_dumpcap();
    lines.push_back(fmt::format("using dumpcap: {}", dumpcap.value_or("not found")));
    lines.push_back(fmt::format("tshark: {}", net::find_tshark().value_or("not found")));
    const auto rights = dumpcap ? net::capture_rights(*dumpcap) : net::CaptureRights{};
    lines.push_back(fmt::format("capture rights: {}", yes_no(rights.kind == net::CaptureRights::Kind::Ok)));
    lines.push_back(
        fmt::format("dumpcap group members only: {}", yes_no(rights.kind == net::CaptureRights::Kind::NotInGroup)));
    lines.push_back(fmt::format("process root: {}", yes_no(net::is_root())));

    const auto readiness = net::check_capture_readiness(true);
    lines.push_back(fmt::format("prerequisites ready: {}", yes_no(readiness.ready)));
    lines.push_back(fmt::format("prerequisite message: {}", readiness.message));
    for (const auto& i : readiness.items)
        lines.push_back(i.ok ? fmt::format("  ok  {}", i.id) : fmt::format("  missing {}  {}", i.id, i.missing));

    std::vector<net::CaptureInterface> devices;
    if (dumpcap) {
        auto run = net::run_program(*dumpcap, {"-D"}, std::chrono::milliseconds(4000));
        if (!run) {
            lines.push_back(fmt::format("dumpcap -D could not be run: {}", run.error().message));
        } else {
            devices = net::parse_capture_interfaces(run->out);
            lines.push_back(fmt::format("dumpcap -D exit: {}", run->status));
            lines.emplace_back("dumpcap -D:");
            add_block(lines, trim_unicode(run->out + run->err));
        }
    }

    const auto adapters = net::list_adapters();
    lines.emplace_back("adapters:");
    const NetworkInterface* first_up = nullptr;
    for (const auto& a : adapters) {
        const auto dev = net::match_capture_interface(devices, a.captureDevice, a.friendly, a.name);
        lines.push_back(fmt::format("  {}  ip {}  up {}  capture {}", a.name, a.ip.empty() ? "-" : a.ip,
                                    yes_no(a.isUp), dev ? dev->name : "-"));
        if (!first_up && a.isUp) first_up = &a;
    }

    bool started = false;
    if (!first_up) {
        lines.emplace_back("start: no active adapter to try.");
    } else if (auto dev = net::match_capture_interface(devices, first_up->captureDevice, first_up->friendly,
                                                       first_up->name);
               !dev || !dumpcap) {
        const auto known = net::capture_interfaces_text(devices);
        lines.push_back(fmt::format("start: could not match {} to a dumpcap device.\n{}", first_up->name,
                                    known ? *known : known.error().message));
    } else {
        lines.push_back(fmt::format("start device for {}: {}", first_up->name, dev->name));
        auto child = net::spawn_capture_process(*dumpcap, dev->name, std::nullopt, logs / "capture-diag.pcapng");
        if (child) {
            (void)child->stop();
            lines.emplace_back("start: dumpcap stayed running. It was stopped so this check would not keep capturing.");
            started = true;
        } else {
            lines.push_back(fmt::format("start failed:\n{}", child.error().message));
        }
    }

    std::string report;
    for (const auto& l : lines) {
        if (!report.empty()) report += '\n';
        report += l;
    }
    if (asked) {
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        if (file) file << report << '\n';
        if (file) file.close();
        if (!file) {
            write_err(fmt::format("Could not write {}: {}\n", out.string(), std::strerror(errno)));
            write_err(report + "\n");
            return 1;
        }
    } else {
        auto saved = platform::write_new_file(logs, "capture-diag", ".txt", report + "\n");
        if (!saved) {
            write_err(saved.error().message + "\n");
            write_err(report + "\n");
            return 1;
        }
        out = *saved;
    }
    write_out(out.string() + "\n");
    write_out(report + "\n");
    return readiness.ready && started ? 0 : 1;
}

}  // namespace qv::cli
