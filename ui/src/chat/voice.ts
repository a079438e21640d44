// Voice for the chat: replies read aloud with the webview's speech synthesis, recordings turned
// into 16 kHz mono WAV for the backend's local transcription.

export const VOICE_PROFILE_KEY = 'quorvane_voice_profile_v1';
export const SPOKEN_CHARS = 800;
export const WAV_SAMPLE_RATE = 16_000;
/** Longest recording kept; a longer one is stopped and transcribed up to here. */
export const MAX_RECORDING_SECONDS = 120;

export interface VoiceProfile {
  gender: 'female' | 'male' | string;
  tone: string;
  voiceName: string;
}

export const DEFAULT_VOICE_PROFILE: VoiceProfile = { gender: 'female', tone: 'warm', voiceName: '' };

export const VOICE_TONES: Record<string, { rate: number; pitch: number }> = {
  warm: { rate: 0.98, pitch: 1.04 },
  crisp: { rate: 1.06, pitch: 1 },
  deep: { rate: 0.93, pitch: 0.9 },
  calm: { rate: 0.92, pitch: 0.97 },
};

const QUALITY = /(natural|online|neural|google|enhanced|premium)/i;
const FEMALE = /(ava|aria|emma|jenny|sonia|samantha|victoria|karen|zira|hazel|susan|female|woman)/i;
const MALE = /(andrew|brian|guy|ryan|christopher|eric|daniel|alex|david|mark|george|male|man)/i;
const PENALTY = /david|zira/i;

export function readVoiceProfile(): VoiceProfile {
  try {
    const raw = globalThis.localStorage?.getItem(VOICE_PROFILE_KEY);
    if (!raw) return { ...DEFAULT_VOICE_PROFILE };
    const stored = JSON.parse(raw) as Partial<VoiceProfile> | null;
    if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return { ...DEFAULT_VOICE_PROFILE };
    const text = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);
    return {
      gender: text(stored.gender, DEFAULT_VOICE_PROFILE.gender),
      tone: text(stored.tone, DEFAULT_VOICE_PROFILE.tone),
      voiceName: text(stored.voiceName, DEFAULT_VOICE_PROFILE.voiceName),
    };
  } catch {
    return { ...DEFAULT_VOICE_PROFILE };
  }
}

export function writeVoiceProfile(profile: VoiceProfile): void {
  try {
    globalThis.localStorage?.setItem(VOICE_PROFILE_KEY, JSON.stringify(profile));
  } catch {
    // not stored; the profile stays as it was
  }
}

export interface VoiceLike {
  name: string;
  lang: string;
  default?: boolean;
}

export function pickVoice<V extends VoiceLike>(voices: readonly V[], profile: VoiceProfile): V | null {
  if (!voices.length) return null;
  if (profile.voiceName) {
    const named = voices.find((v) => v.name === profile.voiceName);
    if (named) return named;
  }
  const english = voices.filter((v) => v.lang.toLowerCase().startsWith('en'));
  const candidates = english.length ? english : voices;
  let best: V | null = null;
  let bestScore = -Infinity;
  for (const voice of candidates) {
    let score = 0;
    if (QUALITY.test(voice.name)) score += 10;
    if (PENALTY.test(voice.name)) score -= 4;
    if (profile.gender === 'female' && FEMALE.test(voice.name)) score += 6;
    if (profile.gender === 'male' && MALE.test(voice.name)) score += 6;
    if (voice.default) score += 1;
    if (score > bestScore) {
      best = voice;
      bestScore = score;
    }
  }
  return best;
}

/** The reply as it is read aloud: code blocks named, Markdown marks dropped, links as their labels. */
export function speechText(text: string): string {
  return text
    .replace(/```[\s\S]*?```/g, 'Code snippet omitted for audio.')
    .replace(/[*_#`~>]/g, '')
    .replace(/\[([^\]]*)\]\(([^)]*)\)/g, '$1')
    .trim();
}

export interface SpeakCallbacks {
  onStart?: () => void;
  onEnd?: () => void;
}

export function speakText(text: string, callbacks: SpeakCallbacks = {}): void {
  const synth = globalThis.speechSynthesis;
  if (!synth || typeof SpeechSynthesisUtterance === 'undefined') return;
  const clean = speechText(text);
  if (!clean) return;
  synth.cancel();
  const profile = readVoiceProfile();
  const tone = VOICE_TONES[profile.tone] ?? VOICE_TONES.warm;
  const utterance = new SpeechSynthesisUtterance(Array.from(clean).slice(0, SPOKEN_CHARS).join(''));
  utterance.rate = tone.rate;
  utterance.pitch = tone.pitch;
  const voice = pickVoice(synth.getVoices(), profile);
  if (voice) utterance.voice = voice;
  utterance.onstart = () => callbacks.onStart?.();
  utterance.onend = () => callbacks.onEnd?.();
  utterance.onerror = () => callbacks.onEnd?.();
  synth.speak(utterance);
}

/** RIFF/WAVE, mono, 16 kHz, 16-bit little-endian PCM of samples in [-1, 1]. */
export function wavFromSamples(samples: Float32Array): Uint8Array {
  const dataSize = samples.length * 2;
  const out = new Uint8Array(44 + dataSize);
  const view = new DataView(out.buffer);
  const ascii = (at: number, text: string) => {
    for (let i = 0; i < text.length; i++) out[at + i] = text.charCodeAt(i);
  };
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + dataSize, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, WAV_SAMPLE_RATE, true);
  view.setUint32(28, WAV_SAMPLE_RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, 'data');
  view.setUint32(40, dataSize, true);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    view.setInt16(44 + i * 2, Math.trunc(s < 0 ? s * 32768 : s * 32767), true);
  }
  return out;
}

/** The recording decoded, rendered to 16 kHz mono (at most the recording cap) and encoded as WAV bytes. */
export async function encodeWav16k(blob: Blob): Promise<number[]> {
  const context = new AudioContext();
  let decoded: AudioBuffer;
  try {
    decoded = await context.decodeAudioData(await blob.arrayBuffer());
  } finally {
    void context.close();
  }
  const seconds = Math.min(decoded.duration, MAX_RECORDING_SECONDS);
  const length = Math.max(1, Math.ceil(seconds * WAV_SAMPLE_RATE));
  const offline = new OfflineAudioContext(1, length, WAV_SAMPLE_RATE);
  const source = offline.createBufferSource();
  source.buffer = decoded;
  source.connect(offline.destination);
  source.start();
  const rendered = await offline.startRendering();
  return Array.from(wavFromSamples(rendered.getChannelData(0)));
}
