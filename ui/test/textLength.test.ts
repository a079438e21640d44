import { describe, expect, it } from 'vitest';
import { firstMessageTitle, forkTitle } from '../src/chat/threads';
import { isImageAvatar } from '../src/nav/WorkspaceSidebar';
import { codePointLength, cutCodePoints, cutGraphemes, graphemeLength, graphemes } from '../src/text/length';

const FAMILY = '👨‍👩‍👧‍👦';
const SHIELD = '🛡️';
const FLAG = '🇩🇪';
const ACCENTED = 'e\u0301';
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

describe('lengths in characters', () => {
  it.each([
    ['', 0, 0],
    ['plain', 5, 5],
    [SHIELD, 1, 2],
    [FAMILY, 1, 7],
    [FLAG, 1, 2],
    [ACCENTED, 1, 2],
    [`${SHIELD}${FAMILY}x`, 3, 10],
  ])('%j is %i user-perceived characters and %i code points', (text, seen, points) => {
    expect(graphemeLength(text)).toBe(seen);
    expect(graphemes(text)).toHaveLength(seen);
    expect(codePointLength(text)).toBe(points);
  });

  it.each([
    ['abcdef', 3, 'abc', 'abc'],
    ['ab', 5, 'ab', 'ab'],
    [`${SHIELD}🧬⚡`, 2, `${SHIELD}🧬`, SHIELD],
    [`a${FAMILY}b`, 2, `a${FAMILY}`, 'a👨'],
    [`${FLAG}${FLAG}${FLAG}`, 1, FLAG, '🇩'],
    [`caf${ACCENTED}s`, 4, `caf${ACCENTED}`, 'cafe'],
  ])('cutting %j at %i keeps %j (whole characters) and %j (code points)', (text, max, seen, points) => {
    expect(cutGraphemes(text, max)).toBe(seen);
    expect(cutCodePoints(text, max)).toBe(points);
  });
});

describe('title cuts never split a character', () => {
  const emojiHeavy = [
    '😀'.repeat(30),
    `${FAMILY} family trip ${FLAG} with 🧳🧳🧳🧳🧳🧳🧳🧳🧳🧳`,
    `🌿 ${'🚀'.repeat(24)}`,
    `Budget ${SHIELD}${SHIELD}${SHIELD}${SHIELD}${SHIELD} review for the quarter`,
    `x${'🇫🇷'.repeat(20)}`,
  ];

  it.each(emojiHeavy)('%j gives well-formed titles', (title) => {
    for (const cut of [firstMessageTitle(title), forkTitle(title)]) {
      expect(cut).not.toMatch(LONE_SURROGATE);
      expect(() => encodeURIComponent(cut)).not.toThrow();
    }
  });

  it.each([
    ['😀'.repeat(25), '😀'.repeat(25)],
    ['😀'.repeat(26), `${'😀'.repeat(25)}...`],
    [`${FAMILY}`.repeat(30), `${FAMILY.repeat(25)}...`],
    [`Plan ${FLAG} trip ${'🧳'.repeat(20)}`, `Plan ${FLAG} trip ${'🧳'.repeat(13)}...`],
  ])('first message %j titles the thread %j', (text, title) => {
    expect(firstMessageTitle(text)).toBe(title);
  });

  it.each([
    [`🌿 ${'🚀'.repeat(24)} (Branch)`, `🌿 ${'🚀'.repeat(18)} (Branch)`],
    [`Budget ${SHIELD}${SHIELD}${SHIELD}${SHIELD}${SHIELD} review`, `🌿 Budget ${SHIELD.repeat(5)} revie (Branch)`],
    [`${FAMILY} ${FLAG} holiday plans for august`, `🌿 ${FAMILY} ${FLAG} holiday plans  (Branch)`],
  ])('forking %j gives %j', (title, fork) => {
    expect(forkTitle(title)).toBe(fork);
  });
});

describe('avatars', () => {
  it.each([
    ['A', false],
    ['Q', false],
    ['⚡', false],
    [SHIELD, false],
    ['🧬', false],
    [FAMILY, false],
    [`${FLAG}${FLAG}`, false],
    ['AB', false],
    ['ABC', true],
    [`${FLAG}${FLAG}${FLAG}`, true],
    ['/yorn_emblem.svg', true],
  ])('%j shows as an image: %s', (avatar, image) => {
    expect(isImageAvatar(avatar)).toBe(image);
  });
});
