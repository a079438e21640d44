import { useState } from 'react';
import { readRaw, RAW_KEYS, writeRaw } from '../storage/rawKeys';
import { Modal } from './Modal';

interface OnboardingSlide {
  badge: string;
  title: string;
  subtitle: string;
  desc: string;
  icon: string;
  highlight: string;
}

const SLIDES: OnboardingSlide[] = [
  {
    badge: '100% PRIVATE & PERSONAL',
    icon: '🔒',
    title: 'Your Private AI Assistant',
    subtitle: 'Chat, write, and talk with AI that runs locally on your device.',
    desc: "Unlike cloud AI services that log your prompts, Quorvane runs on your own hardware. Set your Personal AI Memory ('About Me') and custom shortcuts so it remembers your style without repeating yourself.",
    highlight: 'Zero cloud logging • Personal AI Memory • Two-way voice',
  },
  {
    badge: 'ALL-IN-ONE WORKSPACE',
    icon: '🗂️',
    title: 'RozeVazavi & Everyday Tools',
    subtitle: 'Docs, Sheets, Slides, PDF, Teams, Tasks, Calendar, and Encrypted Mail.',
    desc: 'Draft documents, manage 20×12 spreadsheets, build custom slide decks, coordinate with teammates, and send end-to-end encrypted Vavuv Uviz—all stored privately on your machine.',
    highlight: 'Offline-first RozeVazavi • Knowledge Base • Rorozar Odirer',
  },
  {
    badge: 'ENCRYPTED DIRA VODIVU',
    icon: '🛡️',
    title: 'Home AI Bridge & Zero-Log Security',
    subtitle: 'Use your home GPU, local files, and RAG memory from any browser.',
    desc: 'Pair your Browser Node via a 6-digit one-time PIN with ECDH P-256 + AES-256-GCM encryption. Your prompts execute exclusively on your home desktop hardware with zero cloud logs.',
    highlight: 'ECDH + AES-256-GCM • Local RAG Memory • Zero Cloud Logs',
  },
  {
    badge: 'VERIFIABLE PoCD',
    icon: '⚡',
    title: 'Private AI & Open Model Upgrades',
    subtitle: 'Keep private chats strictly on-device while backing weekly open models.',
    desc: "Optionally contribute idle compute or opt-in blind canary evaluations (Proof of Clean Data) to help verify and improve Quorvane's weekly Apache-2.0 model without ever exposing personal chats.",
    highlight: '100% Private Local Chats • Opt-In Blind PoCD • $YORN Escrow',
  },
];

export function OnboardingTour({ onComplete }: { onComplete: () => void }) {
  const [index, setIndex] = useState(0);
  const [share, setShare] = useState(() => readRaw(RAW_KEYS.shareIdleResources) !== 'false');
  const slide = SLIDES[index];
  const last = index === SLIDES.length - 1;
  return (
    <Modal label="Welcome to Quorvane">
      <div className="onboarding-slide">
        <span className="slide-badge">{slide.badge}</span>
        <span className="slide-icon">{slide.icon}</span>
        <h2>{slide.title}</h2>
        <p className="slide-subtitle">{slide.subtitle}</p>
        <p className="slide-desc">{slide.desc}</p>
        <span className="slide-highlight">✓ {slide.highlight}</span>
      </div>
      <div className="slide-dots">
        {SLIDES.map((s, i) => (
          <button key={s.badge} type="button" aria-label={`Slide ${i + 1}`} className={i === index ? 'active' : ''} onClick={() => setIndex(i)} />
        ))}
      </div>
      {last && (
        <label className="field-row" style={{ fontSize: 13 }}>
          <input
            type="checkbox"
            checked={share}
            onChange={(e) => {
              setShare(e.target.checked);
              writeRaw(RAW_KEYS.shareIdleResources, e.target.checked ? 'true' : 'false');
            }}
          />
          Share idle compute &amp; bandwidth when not in use (Opt-out anytime)
        </label>
      )}
      <div className="modal-actions">
        {last ? (
          <button type="button" className="primary-btn" onClick={onComplete}>✨ Activate Node &amp; Start Chatting</button>
        ) : (
          <button type="button" className="primary-btn" onClick={() => setIndex(index + 1)}>Continue →</button>
        )}
      </div>
    </Modal>
  );
}
