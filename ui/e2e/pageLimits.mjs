// The page's own limits on its loopback stand-ins (Ollama's model lists, the team hub's lookup, the
// central service's manifest and statistics), raised the way the shell's setting raises them: a stand-in
// answers at once, but on a busy machine the answer can take longer than the product's 1.2–4 s to reach
// the page. Both the browser harness and the real-window harness use these.
export const PATIENT_LIMITS = Object.freeze({
  ollama_tags_ms: 60_000,
  ollama_ps_ms: 60_000,
  team_rag_ms: 60_000,
  central_manifest_ms: 60_000,
  central_stats_ms: 60_000,
});
