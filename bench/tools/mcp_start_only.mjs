// Loads and starts an MCP server module in this process, then exits as soon as its start-up code has
// run: the bare start-up cost of the server, without any protocol exchange.
//   node mcp_start_only.mjs SERVER_ENTRY [SERVER_ARGS...]
import { pathToFileURL } from "node:url";

const [entry, ...rest] = process.argv.slice(2);
process.argv = [process.argv[0], entry, ...rest];  // what the server sees when started directly
await import(pathToFileURL(entry).href);
setImmediate(() => process.exit(0));
