// A scripted MCP stdio server for client tests: `node fake_mcp_server.mjs MODE [VALUE]`.
// Well-behaved modes answer initialize, tools/list and tools/call like a real server; the others
// misbehave in one way each (no reply, wrong ids, error replies, oversized or invalid lines, children).
import { spawn } from "node:child_process";
import { appendFileSync, writeFileSync } from "node:fs";
import { createInterface } from "node:readline";

const [mode = "normal", value = ""] = process.argv.slice(2);
const write = (text) => process.stdout.write(text);
const send = (message) => write(JSON.stringify(message) + "\n");

const tools = [
  { name: "echo", description: "Echoes back the input", inputSchema: { type: "object" } },
  { description: "a tool without a name" },
  { name: 42, description: ["not", "text"] },
];

function reply(request) {
  if (request.method === "initialize") {
    return { jsonrpc: "2.0", id: request.id, result: { protocolVersion: "2024-11-05", capabilities: { tools: {} },
      serverInfo: { name: "fake", version: "0.0.1" } } };
  }
  if (request.method === "tools/list") return { jsonrpc: "2.0", id: request.id, result: { tools } };
  if (request.method === "tools/call") {
    return { jsonrpc: "2.0", id: request.id, result: { content: [{ type: "text", text: "ok" }],
      structuredContent: { zeta: {}, alpha: [], arguments: request.params.arguments, name: request.params.name } } };
  }
  return null;
}

// A child in our process group that keeps our standard output open; its pid goes to VALUE.
function startChild() {
  const child = spawn("sleep", ["300"], { stdio: ["ignore", "inherit", "ignore"] });
  writeFileSync(value, String(child.pid));
}

// Modes that hang tell the test who to look for afterwards: our own pid goes to VALUE.server.
if (["silent", "fork-and-hang", "no-read"].includes(mode) && value) writeFileSync(value + ".server", String(process.pid));

if (mode === "no-read") {
  setInterval(() => {}, 1000);  // never reads its input, never answers
} else {
  if (mode === "fork-and-exit" || mode === "fork-and-hang") startChild();
  if (mode === "fork-and-exit") process.exit(0);
  if (mode === "record") process.stdin.on("data", (chunk) => appendFileSync(value, chunk));
  const lines = createInterface({ input: process.stdin });
  const keepAlive = ["silent", "string-id", "fork-and-hang"].includes(mode);
  if (keepAlive) setInterval(() => {}, 1000);
  lines.on("line", (line) => {
    const request = JSON.parse(line);
    if (mode === "silent" || mode === "fork-and-hang") return;
    if (request.id !== 2) {
      const answer = reply(request);
      if (answer) send(answer);
      return;
    }
    switch (mode) {
      case "chatty":
        write("server starting, this is a log line\n");
        send({ jsonrpc: "2.0", method: "notifications/message", params: { level: "info", data: "hello" } });
        write("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
        send(reply(request));
        break;
      case "string-id":
        send({ ...reply(request), id: "2" });
        break;
      case "float-id":
        write('{"jsonrpc":"2.0","id":2.0,"result":{"tools":[{"name":"float"}]}}\n');
        break;
      case "quiet-exit":
        break;  // exits at the end of its input without answering
      case "error":
        send({ jsonrpc: "2.0", id: 2, error: { message: "Unknown tool", code: -32602, data: null } });
        break;
      case "error-and-result":
        send({ jsonrpc: "2.0", id: 2, result: { content: [] }, error: null });
        break;
      case "invalid":
        write("{not json at all\n");
        // A reply that would be accepted but for its invalid UTF-8.
        write(Buffer.concat([Buffer.from('{"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"bad'),
          Buffer.from([0xff, 0xfe]), Buffer.from('"}]}}\n')]));
        write("[2]\n\n   \n");
        send(reply(request));
        break;
      case "deep": {
        // A reply nested VALUE levels deep.
        const depth = Number(value);
        write('{"jsonrpc":"2.0","id":2,"result":' + "[".repeat(depth) + "]".repeat(depth) + "}\n");
        break;
      }
      case "huge-garbage":
        write("x".repeat(Number(value)) + "\n");
        send(reply(request));
        break;
      case "huge-reply": {
        const answer = reply(request);
        if (answer.result.tools) answer.result.tools[0].description = "d".repeat(Number(value));
        send(answer);
        break;
      }
      case "crlf":
        write(JSON.stringify(reply(request)) + "\r\n");
        break;
      case "no-newline":
        write(JSON.stringify(reply(request)));
        process.exit(0);
        break;
      default:
        send(reply(request));
    }
  });
}
