// The MCP SDK's own stdio client against `quivenly mcp`: connects, lists the
// tools and runs the calls the test names, printing one JSON object with
// every result (or what the SDK threw) for the test to check.
//
//   node client.mjs QUIVENLY_BIN CALLS_JSON
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [bin, callsJson] = process.argv.slice(2);
const calls = JSON.parse(callsJson);
const transport = new StdioClientTransport({ command: bin, args: ["mcp"], env: process.env, stderr: "inherit" });
const client = new Client({ name: "quivenly-test", version: "1.0.0" });
await client.connect(transport);

const out = { server: client.getServerVersion(), calls: [] };
out.tools = (await client.listTools()).tools.map((t) => t.name);
const ids = [];
// A call may carry the SDK's request options third ({"timeout": ms}).
for (const [name, args, options] of calls) {
  // "$ID" stands for the id the first open returned, "$ID2" the second's.
  const filled = JSON.parse(JSON.stringify(args).replaceAll('"$ID"', JSON.stringify(ids[0] ?? null))
    .replaceAll('"$ID2"', JSON.stringify(ids[1] ?? null)));
  try {
    const result = await client.callTool({ name, arguments: filled }, undefined, options);
    if (name === "open_session" && !result.isError) ids.push(result.structuredContent.id);
    out.calls.push({ name, result });
  } catch (e) {
    out.calls.push({ name, thrown: String(e) });
  }
}
await client.close();
process.stdout.write(JSON.stringify(out) + "\n");
