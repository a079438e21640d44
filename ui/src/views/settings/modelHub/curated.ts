export type CuratedCategory = 'General' | 'Reasoning' | 'Coding' | 'Scientific';

export interface CuratedOllamaModel {
  id: string;
  tag: string;
  name: string;
  parameter_count: string;
  size_formatted: string;
  quantization: string;
  badge: string;
  category: CuratedCategory;
  icon: string;
  description: string;
}

function row(
  tag: string,
  name: string,
  parameter_count: string,
  size_formatted: string,
  badge: string,
  category: CuratedCategory,
  icon: string,
  description: string,
): CuratedOllamaModel {
  return { id: tag, tag, name, parameter_count, size_formatted, quantization: 'Q4_K_M', badge, category, icon, description };
}

export const CURATED_OLLAMA_MODELS: CuratedOllamaModel[] = [
  row('llama3:8b', 'Llama 3 (8B)', '8.03B', '4.7 GB', 'Popular', 'General', '🦙',
    "Meta's flagship open-weights model. Superb general reasoning, versatile conversation, and edge efficiency."),
  row('deepseek-r1:8b', 'DeepSeek-R1 (8B)', '8.0B', '4.9 GB', 'Top Reasoning', 'Reasoning', '🧠',
    'Distilled open reasoning model. Exceptional chain-of-thought logic, math derivations, and algorithm synthesis.'),
  row('deepseek-r1:14b', 'DeepSeek-R1 (14B)', '14.8B', '9.0 GB', 'Pro Reasoning', 'Reasoning', '🔮',
    'Larger deep reasoning engine designed for complex multi-step theorem proving and analytical forensics.'),
  row('qwen2.5-coder:7b', 'Qwen 2.5 Coder (7B)', '7.61B', '4.7 GB', 'Best for Devs', 'Coding', '💻',
    'Elite programming engine proficient in Rust, Python, and TypeScript, smart contract auditing, and bug fixing.'),
  row('phi4:14b', 'Phi-4 (14B)', '14.7B', '9.1 GB', 'Scientific', 'Scientific', '🔬',
    "Microsoft's breakthrough compact scientific model. Excels at complex medical diagnostics and structured STEM analysis."),
  row('mistral:7b', 'Mistral (7B)', '7.24B', '4.1 GB', 'Fast & Lightweight', 'General', '⚡',
    'High-throughput French AI architecture. Unbeatable token emission speed and crisp instruction following.'),
  row('glm4:9b', 'GLM-4 / GLM-5 Edge (9B)', '9.4B', '5.5 GB', 'Agentic & Cyber', 'Coding', '🛡️',
    "Zhipu AI's GLM frontier architecture. State-of-the-art agentic engineering, 1M context index sharing, and cyber-vulnerability detection."),
];

export const CURATED_FILTERS = ['All', 'General', 'Reasoning', 'Coding', 'Scientific'] as const;

/** A curated tag is installed when a model has its name (or name + ":latest"), or a model field starting with it. */
export function isCuratedInstalled(tag: string, installed: { name: string; model: string }[]): boolean {
  return installed.some((m) => m.name === tag || m.name === `${tag}:latest` || m.model.startsWith(tag));
}

export function isCuratedActive(tag: string, activeTag: string): boolean {
  return activeTag === tag || activeTag === `${tag}:latest`;
}
