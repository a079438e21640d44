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
  const bridge = {
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      if ((config.reject || []).includes(cmd)) return Promise.reject(`${cmd} failed in the stand-in`);
      if ((config.forward || []).includes(cmd) && typeof window.__forwardBridgeCall === 'function') {
        return window.__forwardBridgeCall(cmd, args ?? {}).then((reply) => ('err' in reply ? Promise.reject(reply.err) : reply.ok));
      }
      return Promise.resolve(Object.prototype.hasOwnProperty.call(answers, cmd) ? answers[cmd] : null);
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
