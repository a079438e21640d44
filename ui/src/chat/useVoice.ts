import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeOrPreview } from '../bridge/invoke';
import { setItemOrReport } from '../storage/storageFull';
import { CHAT_KEYS, readKey } from './storedKeys';
import { encodeWav16k, MAX_RECORDING_SECONDS, speakText } from './voice';

const SEND_AFTER_TRANSCRIPT_MS = 250;
const SEND_AFTER_RECOGNITION_MS = 300;
export const NO_VOICE_INPUT =
  'Voice input needs either local Whisper (~/.quorvane/whisper/) or browser SpeechRecognition support.';

interface TranscriptAnswer {
  ok?: boolean;
  text?: string;
}

interface Recognition {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  onstart: (() => void) | null;
  onresult: ((event: { resultIndex: number; results: ArrayLike<ArrayLike<{ transcript: string }>> }) => void) | null;
  onerror: ((event: { error: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
}

function recognitionClass(): (new () => Recognition) | null {
  const w = globalThis as unknown as { SpeechRecognition?: new () => Recognition; webkitSpeechRecognition?: new () => Recognition };
  return w.SpeechRecognition ?? w.webkitSpeechRecognition ?? null;
}

export interface Voice {
  listening: boolean;
  speaking: boolean;
  voiceMuted: boolean;
  toggleVoiceInput: () => void;
  toggleMuted: () => void;
  speakReply: (text: string) => void;
  stopSpeaking: () => void;
}

/**
 * Two-way voice: the microphone recorded and transcribed on this machine when local speech-to-text
 * is installed (else the webview's recognition), and replies read aloud while voice output is on.
 */
export function useVoice(setInput: (text: string) => void, send: (text: string) => void): Voice {
  const [listening, setListening] = useState(false);
  const [speaking, setSpeaking] = useState(false);
  const [voiceMuted, setVoiceMuted] = useState(() => readKey(CHAT_KEYS.voiceEnabled) !== 'true');
  const recorderRef = useRef<MediaRecorder | null>(null);
  const recognitionRef = useRef<Recognition | null>(null);
  const capRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const sendRef = useRef(send);
  sendRef.current = send;
  const mutedRef = useRef(voiceMuted);
  mutedRef.current = voiceMuted;

  useEffect(
    () => () => {
      if (capRef.current) clearTimeout(capRef.current);
      if (recorderRef.current && recorderRef.current.state !== 'inactive') recorderRef.current.stop();
    },
    [],
  );

  const stopSpeaking = useCallback(() => {
    globalThis.speechSynthesis?.cancel();
    setSpeaking(false);
  }, []);

  const speakReply = useCallback((text: string) => {
    if (mutedRef.current || !globalThis.speechSynthesis) return;
    try {
      speakText(text, { onStart: () => setSpeaking(true), onEnd: () => setSpeaking(false) });
    } catch (error) {
      console.warn('Speech synthesis error:', error);
      setSpeaking(false);
    }
  }, []);

  const toggleMuted = useCallback(() => {
    setVoiceMuted((muted) => {
      const next = !muted;
      setItemOrReport(CHAT_KEYS.voiceEnabled, next ? 'false' : 'true');
      if (next) {
        globalThis.speechSynthesis?.cancel();
        setSpeaking(false);
      }
      return next;
    });
  }, []);

  const startLocal = useCallback(async (): Promise<boolean> => {
    try {
      const check = await invokeOrPreview<{ installed?: boolean }>('check_local_whisper_cmd');
      if (!check?.installed || !navigator.mediaDevices?.getUserMedia || typeof MediaRecorder === 'undefined') return false;
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      const recorder = new MediaRecorder(stream);
      const chunks: Blob[] = [];
      recorder.ondataavailable = (event) => {
        if (event.data && event.data.size > 0) chunks.push(event.data);
      };
      recorder.onstop = () => {
        if (capRef.current) clearTimeout(capRef.current);
        capRef.current = null;
        for (const track of stream.getTracks()) track.stop();
        setListening(false);
        recorderRef.current = null;
        void (async () => {
          try {
            const audioWavBytes = await encodeWav16k(new Blob(chunks, { type: recorder.mimeType || 'audio/webm' }));
            const answer = await invokeOrPreview<TranscriptAnswer>('transcribe_local_audio_cmd', { audioWavBytes });
            const text = (answer?.text ?? '').trim();
            if (answer?.ok && text) {
              setInput(text);
              setTimeout(() => sendRef.current(text), SEND_AFTER_TRANSCRIPT_MS);
            }
          } catch (error) {
            console.error('Local Whisper transcription failed:', error);
          }
        })();
      };
      recorderRef.current = recorder;
      recorder.start();
      setListening(true);
      // A forgotten recording stops on its own and is transcribed up to the cap.
      capRef.current = setTimeout(() => {
        if (recorder.state !== 'inactive') recorder.stop();
      }, MAX_RECORDING_SECONDS * 1000);
      return true;
    } catch {
      return false;
    }
  }, [setInput]);

  const startBrowser = useCallback(() => {
    const Recognition = recognitionClass();
    if (!Recognition) {
      alert(NO_VOICE_INPUT);
      return;
    }
    try {
      const recognition = new Recognition();
      recognition.continuous = false;
      recognition.interimResults = true;
      recognition.lang = 'en-US';
      let heard = '';
      recognition.onstart = () => setListening(true);
      recognition.onresult = (event) => {
        let text = '';
        for (let i = event.resultIndex; i < event.results.length; i++) text += event.results[i][0]?.transcript ?? '';
        heard = text;
        setInput(text);
      };
      recognition.onerror = (event) => {
        console.warn('Speech recognition error:', event.error);
        setListening(false);
      };
      recognition.onend = () => {
        setListening(false);
        recognitionRef.current = null;
        const text = heard;
        if (text.trim()) setTimeout(() => sendRef.current(text), SEND_AFTER_RECOGNITION_MS);
      };
      recognitionRef.current = recognition;
      recognition.start();
    } catch (error) {
      console.warn('Could not start speech recognition:', error);
      setListening(false);
    }
  }, [setInput]);

  const toggleVoiceInput = useCallback(() => {
    if (listening) {
      if (recorderRef.current && recorderRef.current.state !== 'inactive') recorderRef.current.stop();
      recognitionRef.current?.stop();
      setListening(false);
      return;
    }
    stopSpeaking();
    void startLocal().then((started) => {
      if (!started) startBrowser();
    });
  }, [listening, startBrowser, startLocal, stopSpeaking]);

  return { listening, speaking, voiceMuted, toggleVoiceInput, toggleMuted, speakReply, stopSpeaking };
}
