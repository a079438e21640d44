// A recording stand-in for the desktop shell's bridge globals, installed before
// the page's scripts. Like the real shell it serves the top frame only.
// Configured through window.__BRIDGE_CONFIG__ (set by an earlier init script).
(() => {
  if (window.top !== window) return;
  const config = window.__BRIDGE_CONFIG__ || {};
  const calls = [];
  const listeners = new Map();
  const answers = {
    fetch_chat_threads_cmd: [],
    fetch_chat_history: [],
    get_host_telemetry_cmd: { cpu_cores: 8, total_memory_mb: 16384, available_memory_mb: 8192, gpu_name: 'Test GPU', gpu_vram_mb: 8192, recommended_backend: 'CPU' },
    get_openai_api_server_status_cmd: { running: false, port: 1234, endpoint_url: 'http://127.0.0.1:1234/v1', upstream_engine: 'auto' },
    list_rag_workspaces_cmd: [],
    get_system_ai_status_cmd: { models: [] },
    chat_with_ai: 'Local reply.',
    set_keep_awake_cmd: true,
    ...(config.answers || {}),
  };
  // Calls of a held command (config `hold`, or window.__holdBridge while the page runs) wait until the
  // test releases them: window.__releaseBridge(cmd) answers them as usual, (cmd, value[, rejected])
  // settles them with that value instead. A name followed by a space and the arguments' JSON
  // ('cmd {"wait":true}') holds only the calls with exactly those arguments.
  const held = new Map((config.hold || []).map((cmd) => [cmd, []]));
  window.__holdBridge = (cmd) => held.set(cmd, held.get(cmd) || []);
  window.__releaseBridge = (cmd, ...given) => {
    const waiting = held.get(cmd) || [];
    held.delete(cmd);
    for (const settle of waiting) settle(given);
  };
  window.__heldBridge = (cmd) => (held.get(cmd) || []).length;
  const bridge = {
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      const answer = () => {
        if ((config.reject || []).includes(cmd)) return Promise.reject(`${cmd} failed in the stand-in`);
        if ((config.forward || []).includes(cmd) && typeof window.__forwardBridgeCall === 'function') {
          return window.__forwardBridgeCall(cmd, args ?? {}).then((reply) => ('err' in reply ? Promise.reject(reply.err) : reply.ok));
        }
        const value = Object.prototype.hasOwnProperty.call(answers, cmd) ? answers[cmd] : null;
        // {__byArg: key, values: {...}} answers by one argument (a progress per model id, say).
        if (value && value.__byArg) return Promise.resolve(value.values[(args ?? {})[value.__byArg]] ?? null);
        return Promise.resolve(value);
      };
      const withArgs = `${cmd} ${JSON.stringify(args ?? {})}`;
      const holdKey = held.has(withArgs) ? withArgs : cmd;
      if (held.has(holdKey)) {
        return new Promise((settle) => held.get(holdKey).push(settle)).then((given) => {
          if (given.length === 0) return answer();
          const [value, rejected = false] = given;
          return rejected ? Promise.reject(value) : value;
        });
      }
      return answer();
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
  };
  // The shell's secrets channel: values kept in memory here (the real shell uses the platform's
  // credential store); calls are recorded without their values.
  const secretValues = new Map(Object.entries(config.secrets || {}));
  const secretCalls = [];
  bridge.secrets = {
    get: (provider) => (secretCalls.push({ op: 'get', provider }), Promise.resolve(secretValues.get(provider) ?? null)),
    set: (provider, value) => (secretCalls.push({ op: 'set', provider }), secretValues.set(provider, String(value)), Promise.resolve()),
    delete: (provider) => (secretCalls.push({ op: 'delete', provider }), secretValues.delete(provider), Promise.resolve()),
    list: () => (secretCalls.push({ op: 'list' }), Promise.resolve([...secretValues.keys()])),
  };
  window.__secretCalls = secretCalls;
  // The shell's desktop channel (login autostart entry); calls recorded, a failure configurable.
  let autostart = !!config.autostart;
  const desktopCalls = [];
  bridge.desktop = {
    launchOnStartup: () => Promise.resolve(autostart),
    setLaunchOnStartup: (enabled) => {
      desktopCalls.push(!!enabled);
      if (config.desktopFails) return Promise.reject(config.desktopFails);
      autostart = !!enabled;
      return Promise.resolve(autostart);
    },
  };
  window.__desktopCalls = desktopCalls;
  // Lets a test change what a command answers (or make it fail) while the page runs.
  window.__setBridgeAnswer = (cmd, value) => {
    answers[cmd] = value;
    config.reject = (config.reject || []).filter((name) => name !== cmd);
  };
  window.__setBridgeReject = (cmd) => {
    config.reject = [...(config.reject || []), cmd];
  };
  window.__secretValues = secretValues;
  window.__QUORVANE_INTERNALS__ = bridge;
  window.__QUORVANE__ = { invoke: bridge.invoke, listen: bridge.listen };
  window.__bridgeCalls = calls;
  window.__emitBackendEvent = (event, payload) => {
    for (const handler of listeners.get(event) || []) handler({ event, payload });
  };
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
})();
