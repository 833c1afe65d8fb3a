// quivenly_window_probe: the desktop window itself with a test page in place
// of the program's page, for the window tests and the page-call benchmark.
// A test tool like quivenly_harness: built beside the program, never
// installed. The environment picks the page and what it may reach:
//   QUIVENLY_PROBE_PAGE     "probe" (the checks) or "bench" (the timings)
//   QUIVENLY_PROBE_FOREIGN  a page of another origin the probe tries to show
// The page learns those through "probe-config.json". A live session is
// opened before the page loads; its id is the main window's boot value, its
// input "probe:data" makes it put out 50 MiB and "probe:awkward" one short
// chunk of awkward bytes.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "cli/entry.hpp"
#include "config/asset_store.hpp"
#include "runtime/session/session_runtime.hpp"
#include "window/window_app.hpp"

namespace qv::appcfg {
std::span<const PackedFile> packed_probe_page_files();
}

namespace {

using namespace qv;

constexpr std::string_view kDataMarker = "probe:data";
// Answered with kAwkward once: quotes, a script end tag, a line separator
// and bytes that are not UTF-8, which must reach the page unchanged.
constexpr std::string_view kAwkwardMarker = "probe:awkward";
constexpr char kAwkwardBytes[] = "\"'</script>\xe2\x80\xa8${x}\xff\x00\n";
constexpr std::string_view kAwkward(kAwkwardBytes, sizeof kAwkwardBytes - 1);
constexpr std::size_t kDataBytes = std::size_t(50) << 20;
constexpr std::size_t kDataChunk = 4096;

std::string env_text(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// The live session behind the test pages: it reads its commands and answers
// the marker inputs with output.
void serve_probe_session(shell::AppState& state) {
    auto ends = state.runtime->enter_live_session(ConnectRequest{});
    {
        std::lock_guard lock(state.boot_lock);
        state.boot["main"] = ends.id;
    }
    // Detached: the probe's device owns its ends and a share of the runtime,
    // and ends when the session's command channel closes.
    std::thread([rt = state.runtime, id = ends.id, commands = std::move(ends.commands),
                 output = ends.output]() mutable {
        std::vector<std::uint8_t> chunk(kDataChunk);
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(0x20 + i % 90);
        while (auto cmd = commands.recv()) {
            const auto* input = std::get_if<runtime::cmd::Input>(&*cmd);
            if (!input) continue;
            const std::string_view text(reinterpret_cast<const char*>(input->bytes.data()), input->bytes.size());
            if (text == kAwkwardMarker) {
                rt->push_session_output(
                    id, *output, {reinterpret_cast<const std::uint8_t*>(kAwkward.data()), kAwkward.size()});
            } else if (text == kDataMarker) {
                for (std::size_t done = 0; done < kDataBytes; done += kDataChunk)
                    rt->push_session_output(id, *output, chunk);
            }
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string page = env_text("QUIVENLY_PROBE_PAGE", "probe");
    const std::string foreign = env_text("QUIVENLY_PROBE_FOREIGN", "http://127.0.0.1:9/");

    json::Writer w;
    w.begin_object();
    w.key("foreign");
    w.string(foreign);
    w.key("dataMarker");
    w.string(kDataMarker);
    w.key("awkwardMarker");
    w.string(kAwkwardMarker);
    w.key("dataBytes");
    w.uinteger(kDataBytes);
    w.end_object();
    static const std::string config = appcfg::brotli_compress(w.str());

    // The chosen page is served as the index; the rest under their names.
    static std::vector<appcfg::PackedFile> files;
    const std::string chosen = page + ".html";
    for (const auto& f : appcfg::packed_probe_page_files()) {
        if (f.path == "index.html") continue;
        files.push_back(f);
        if (f.path == chosen) files.push_back({"index.html", f.data, f.size});
    }
    files.push_back({"probe-config.json", reinterpret_cast<const unsigned char*>(config.data()), config.size()});

    window::WindowHooks hooks;
    hooks.assets = appcfg::AssetStore(files);
    hooks.prepare = serve_probe_session;
    return window::run_window(args, std::move(hooks));
}
