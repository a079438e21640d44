// Personal data taken out of text that leaves the machine (cloud turns) or is kept for training
// (feedback samples). API keys of every provider the page knows are covered too, so a key pasted
// into a prompt never reaches a provider or a stored sample.

export const REDACTED_EMAIL = '[REDACTED_EMAIL]';
export const REDACTED_SSN = '[REDACTED_SSN]';
export const REDACTED_PHONE = '[REDACTED_PHONE]';
export const REDACTED_API_KEY = '[REDACTED_API_KEY]';

export const EMAIL_PATTERN = /\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b/g;
export const SSN_PATTERN = /\b\d{3}-\d{2}-\d{4}\b/g;
export const PHONE_PATTERN = /\b(?:\+?1[-.\s]?)?\(?\d{3}\)?[-.\s]?\d{3}[-.\s]?\d{4}\b/g;
// OpenAI, DeepSeek and Anthropic ("sk-", "sk-ant-"), OpenRouter ("sk-or-"), restricted and publishable
// keys ("rk-", "pk-"), Groq ("gsk_") and NVIDIA ("nvapi-").
export const API_KEY_PATTERN = /\b(?:(?:sk|rk|pk)-[A-Za-z0-9_-]{16,}|gsk_[A-Za-z0-9_]{16,}|nvapi-[A-Za-z0-9_-]{16,})\b/g;

/** E-mail addresses, US social security numbers, phone numbers and API keys replaced by markers. */
export function redactPii(text: string): string {
  return text
    .replace(API_KEY_PATTERN, REDACTED_API_KEY)
    .replace(EMAIL_PATTERN, REDACTED_EMAIL)
    .replace(SSN_PATTERN, REDACTED_SSN)
    .replace(PHONE_PATTERN, REDACTED_PHONE);
}
