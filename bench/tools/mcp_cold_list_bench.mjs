// Cold MCP tool listing through our command versus the bare start-up of the same server.
//
// A: `quorvane-bridge list_mcp_tools_cmd` against a reference MCP server from npm: bridge start, server
//    start, initialize + tools/list over stdio, server killed and reaped.
// B: the same server started in node and exited as soon as its start-up code has run.
// The two alternate (A B A B ...) after warm-up runs; the script prints the medians, the ratio of the
// medians and the median of the pairwise ratios A/B (the figure to quote: neighbouring runs share the
// machine's momentary speed). The target is an overhead of at most 10 % (ratio 1.10).
//
//   node bench/tools/mcp_cold_list_bench.mjs [--bridge PATH] [--runs N] [--warmup N]
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "../..");
const option = (name, fallback) => {
  const index = process.argv.indexOf(name);
  return index > 0 ? process.argv[index + 1] : fallback;
};
const bridge = resolve(option("--bridge", join(root, "build/tools/quorvane-bridge")));
const runs = Number(option("--runs", "15"));
const warmup = Number(option("--warmup", "2"));
const servers = join(root, "tests/interop/mcp/node_modules/@modelcontextprotocol");

if (!existsSync(bridge)) throw new Error(`no bridge at ${bridge} (build first, or pass --bridge)`);
if (!existsSync(servers)) throw new Error("reference MCP servers missing: npm ci in tests/interop/mcp");

const scratch = mkdtempSync(join(tmpdir(), "quorvane-mcp-bench-"));
const cases = [
  { name: "server-everything", args: [join(servers, "server-everything/dist/index.js")] },
  { name: "server-memory", args: [join(servers, "server-memory/dist/index.js")] },
  { name: "server-filesystem", args: [join(servers, "server-filesystem/dist/index.js"), scratch] },
];
const environment = { ...process.env, HOME: scratch, MEMORY_FILE_PATH: join(scratch, "memory.jsonl") };
delete environment.LOCALAPPDATA;
delete environment.USERPROFILE;

function timed(program, args) {
  const started = process.hrtime.bigint();
  const run = spawnSync(program, args, { env: environment, stdio: ["ignore", "pipe", "pipe"], maxBuffer: 1 << 26 });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (run.status !== 0) throw new Error(`${program} exited ${run.status}: ${run.stderr}`);
  return { seconds, stdout: run.stdout.toString() };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (seconds) => `${(seconds * 1000).toFixed(1)} ms`;

console.log(`MCP cold tools/list via quorvane-bridge vs bare server start-up (${runs} runs each, ${warmup} warm-up)`);
const allPairs = [];
for (const { name, args } of cases) {
  const listing = ["list_mcp_tools_cmd", JSON.stringify({ command: "node", args })];
  const startOnly = [join(here, "mcp_start_only.mjs"), ...args];
  const first = JSON.parse(timed(bridge, listing).stdout);
  if (!Array.isArray(first) || first.length === 0) throw new Error(`${name}: no tools listed: ${JSON.stringify(first)}`);
  for (let i = 0; i < warmup; ++i) {
    timed(bridge, listing);
    timed("node", startOnly);
  }
  const a = [];
  const b = [];
  for (let i = 0; i < runs; ++i) {
    a.push(timed(bridge, listing).seconds);
    b.push(timed("node", startOnly).seconds);
  }
  const pairs = a.map((value, i) => value / b[i]);
  allPairs.push(...pairs);
  const pairwise = median(pairs);
  const ratio = median(a) / median(b);
  console.log(
    `${name.padEnd(18)} tools=${String(first.length).padEnd(3)} list ${ms(median(a))} ` +
      `(${ms(Math.min(...a))}..${ms(Math.max(...a))})  start-up ${ms(median(b))} ` +
      `(${ms(Math.min(...b))}..${ms(Math.max(...b))})  ratio ${pairwise.toFixed(3)} (of medians ${ratio.toFixed(3)})`,
  );
}
const noop = [];
for (let i = 0; i < runs; ++i) noop.push(timed(bridge, ["get_keep_awake_cmd", "{}"]).seconds);
console.log(`bridge start and exit alone: ${ms(median(noop))} (included in every list figure)`);
const overall = median(allPairs);
console.log(`all servers, median pairwise ratio ${overall.toFixed(3)}: overhead ${((overall - 1) * 100).toFixed(1)} % ` +
  "(target <= 10 %)");
