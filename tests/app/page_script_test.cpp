// The injected page script, run in node against a stand-in for WebKit's
// message handler: calls carry the run key, events reach listeners with the
// payload parsed, and nothing of the bridge can be replaced by the page.
#include <gtest/gtest.h>

#include <fstream>

#include "bridge/page_script.hpp"
#include "support/process_env.hpp"

namespace qv::app {
namespace {

TEST(PageScript, HoldsOnlyAHexKey) {
    EXPECT_EQ(page_bridge_script(RunKey("0123abcd")).find("const key = \"0123abcd\";") == std::string::npos, false);
    EXPECT_EQ(page_bridge_script(RunKey("\";alert(1);//")), "");
}

TEST(PageScript, RunsInNode) {
    if (!test::have_program("node")) {
        if (test::peers_required()) FAIL() << "node is required";
        GTEST_SKIP() << "node is not installed";
    }
    test::TempDir dir;
    RunKey key = RunKey::generate();
    const std::string js = R"(
const posted = [];
globalThis.window = { webkit: { messageHandlers: { quivenly: {
  postMessage(m) {
    posted.push(m);
    if (m.cmd === "nope") return Promise.reject(new Error("Command nope not found"));
    return Promise.resolve(JSON.stringify({ ok: m.cmd }));
  } } } } };
)" + page_bridge_script(key) + R"(
(async () => {
  const r = await window.__quivenly.invoke("bootstrap");
  const refused = await window.__quivenly.invoke("nope").then(() => "resolved", (e) => e);
  const seen = [];
  const off = window.__quivenly.listen("quiven", (e) => seen.push(e.payload && e.payload.type));
  window.__quivenly_dispatch("quiven", '{"type":"data","id":"a"}');
  window.__quivenly_dispatch("quiven", 'not json');
  off();
  window.__quivenly_dispatch("quiven", '{"type":"link"}');
  let replaced = true;
  try { window.__quivenly = null; replaced = window.__quivenly === null; } catch (e) { replaced = false; }
  console.log(JSON.stringify({ r, key: posted[0].key, cmd: posted[0].cmd, args: posted[0].args, seen, replaced, refused }));
})();
)";
    std::ofstream(dir / "t.js") << js;
    auto out = test::run_child({"node", (dir / "t.js").string()});
    ASSERT_EQ(out.status, 0) << out.output;
    EXPECT_EQ(out.output, "{\"r\":{\"ok\":\"bootstrap\"},\"key\":\"" + key.text() +
                              "\",\"cmd\":\"bootstrap\",\"args\":{},\"seen\":[\"data\",null],\"replaced\":false,"
                              "\"refused\":\"Command nope not found\"}\n");
}

}  // namespace
}  // namespace qv::app
