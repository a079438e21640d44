import { beforeEach, describe, expect, it } from 'vitest';
import { pickVoice, readVoiceProfile, speechText, VOICE_PROFILE_KEY, wavFromSamples } from '../src/chat/voice';
import { installStorage, type MemoryStorage } from './fakeStorage';

let storage: MemoryStorage;
beforeEach(() => {
  storage = installStorage();
});

describe('WAV for transcription', () => {
  it('2.5 s at 16 kHz is 40,000 samples in 80,044 bytes with the PCM header', () => {
    const wav = wavFromSamples(new Float32Array(40_000));
    expect(wav.length).toBe(80_044);
    const view = new DataView(wav.buffer);
    const ascii = (at: number) => String.fromCharCode(...wav.slice(at, at + 4));
    expect([ascii(0), ascii(8), ascii(12), ascii(36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    expect(view.getUint32(4, true)).toBe(36 + 80_000);
    expect([view.getUint32(16, true), view.getUint16(20, true), view.getUint16(22, true)]).toEqual([16, 1, 1]);
    expect([view.getUint32(24, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint16(34, true)]).toEqual([
      16000, 32000, 2, 16,
    ]);
    expect(view.getUint32(40, true)).toBe(80_000);
  });

  it.each([
    [0, 0],
    [1, 32767],
    [-1, -32768],
    [2, 32767],
    [-3, -32768],
    [0.5, 16383],
    [-0.5, -16384],
  ])('sample %f is stored as %i', (sample, stored) => {
    const wav = wavFromSamples(new Float32Array([sample]));
    expect(new DataView(wav.buffer).getInt16(44, true)).toBe(stored);
  });
});

describe('speech output', () => {
  const voices = [
    { name: 'Microsoft David', lang: 'en-US', default: true },
    { name: 'Google US English', lang: 'en-US' },
    { name: 'Samantha', lang: 'en-US' },
    { name: 'Thomas', lang: 'fr-FR' },
  ];

  it('scores voices by quality, gender and the platform default', () => {
    expect(pickVoice(voices, { gender: 'female', tone: 'warm', voiceName: '' })?.name).toBe('Google US English');
    expect(pickVoice(voices.slice(2), { gender: 'female', tone: 'warm', voiceName: '' })?.name).toBe('Samantha');
    expect(pickVoice(voices, { gender: 'female', tone: 'warm', voiceName: 'Thomas' })?.name).toBe('Thomas');
    expect(pickVoice(voices, { gender: 'female', tone: 'warm', voiceName: 'Gone' })?.name).toBe('Google US English');
    expect(pickVoice([{ name: 'Anna', lang: 'de-DE' }], { gender: 'male', tone: 'warm', voiceName: '' })?.name).toBe('Anna');
    expect(pickVoice([], { gender: 'male', tone: 'warm', voiceName: '' })).toBeNull();
  });

  it('reads replies without code or Markdown marks', () => {
    expect(speechText('```js\nconst a = 1;\n```')).toBe('Code snippet omitted for audio.');
    expect(speechText('**Bold** and [a link](https://example.com) > quote #tag')).toBe('Bold and a link  quote tag');
  });

  it('merges a stored profile over the defaults', () => {
    expect(readVoiceProfile()).toEqual({ gender: 'female', tone: 'warm', voiceName: '' });
    storage.setItem(VOICE_PROFILE_KEY, JSON.stringify({ tone: 'deep', voiceName: 7 }));
    expect(readVoiceProfile()).toEqual({ gender: 'female', tone: 'deep', voiceName: '' });
    storage.setItem(VOICE_PROFILE_KEY, 'not json');
    expect(readVoiceProfile().tone).toBe('warm');
  });
});
