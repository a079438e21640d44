// Records the backend sends to the page (snake_case keys as they arrive).

export interface RagWorkspace {
  id: string;
  name: string;
  description: string;
  doc_count: number;
}

export interface RagSearchHit {
  chunk_id: number;
  doc_id: number;
  doc_name: string;
  workspace_id: string;
  chunk_index: number;
  content: string;
  score: number;
}

export interface RuntimeMemoryConfig {
  idle_unload_minutes: number;
  kv_cache_precision: string;
  context_size: number;
  gpu_layers: number;
}

export interface ApiServerStatus {
  running: boolean;
  port: number;
  endpoint_url: string;
  upstream_engine: string;
}

export interface WebSearchResult {
  title: string;
  url: string;
  snippet: string;
  engine: string;
}

export interface ChatMessageRecord {
  role: string;
  content: string;
  thread_id: string;
}

export interface ChatThreadRecord {
  id: string;
  title: string;
  created_at: string;
  messages: ChatMessageRecord[];
}

export interface ModelInfo {
  id: string;
  name: string;
  source: string;
  is_installed: boolean;
  is_active: boolean;
  license?: string | null;
  filename?: string | null;
  size_formatted?: string | null;
  size_bytes?: number;
  quantization?: string | null;
  parameter_count?: string | null;
  download_url?: string | null;
  description?: string | null;
}

export interface SystemAiStatus {
  llama_server_installed: boolean;
  llama_server_running: boolean;
  llama_server_port: number;
  ollama_running: boolean;
  active_model_id: string;
  active_engine: string;
  models_dir: string;
  models: ModelInfo[];
}

export interface HostTelemetry {
  cpu_cores: number;
  total_memory_mb: number;
  available_memory_mb: number;
  gpu_name: string;
  gpu_vram_mb: number;
  recommended_backend: string;
  gpu_free_vram_mb?: number;
  gpu_vendor?: string;
  is_integrated_gpu?: boolean;
  [key: string]: unknown;
}

export interface ModelUpdatePrefs {
  auto_update_weekly: boolean;
  installed_version: string;
  last_checked_epoch: number;
}

export interface QuorvaneManifestCheckResult {
  current_version: string;
  remote_version: string;
  update_available: boolean;
  release_cadence: string;
  base_license: string;
  lora_delta_mb: number;
  law7_human_approved: boolean;
  release_notes: string;
  source_endpoint: string;
  checked_at_epoch: number;
}

export interface TeamHubStatus {
  running: boolean;
  port: number;
  lan_url: string;
  team_name: string;
  docs_count: number;
  tasks_count: number;
}

export interface NodeEventPayload {
  message: string;
}
