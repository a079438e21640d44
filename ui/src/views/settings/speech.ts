import type { VoiceProfile } from './prefs';

const PITCH: Record<VoiceProfile['tone'], number> = { warm: 1, crisp: 1.1, deep: 0.8, calm: 0.95 };
const RATE: Record<VoiceProfile['tone'], number> = { warm: 1, crisp: 1.15, deep: 0.9, calm: 0.85 };

/** Speaks a sample line with the voice profile, when the webview offers speech synthesis. */
export function speakSample(text: string, profile: VoiceProfile): boolean {
  const synth = globalThis.speechSynthesis;
  if (!synth || typeof SpeechSynthesisUtterance === 'undefined') return false;
  const utterance = new SpeechSynthesisUtterance(text);
  utterance.pitch = PITCH[profile.tone];
  utterance.rate = RATE[profile.tone];
  const voice = synth.getVoices().find((v) => v.name === profile.voiceName);
  if (voice) utterance.voice = voice;
  synth.cancel();
  synth.speak(utterance);
  return true;
}
