// Length rules stated in characters. A JavaScript string's length counts UTF-16 code units, so an
// emoji counts two or more and a cut at a code-unit index can split a surrogate pair, leaving an
// ill-formed string that the bridge cannot carry as UTF-8.
// - What a person sees (titles, avatars, icon fields): user-perceived characters (grapheme
//   clusters), so "🛡️" or a flag is one character and a cut never splits one.
// - Text handed to a program (prompt excerpts and the like): code points.

const graphemeSegmenter = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

/** The text's user-perceived characters, in order. */
export function graphemes(text: string): string[] {
  return Array.from(graphemeSegmenter.segment(text), (part) => part.segment);
}

/** The number of user-perceived characters. */
export function graphemeLength(text: string): number {
  let count = 0;
  for (const _ of graphemeSegmenter.segment(text)) count++;
  return count;
}

/** The first `max` user-perceived characters (the whole text when it has no more). */
export function cutGraphemes(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = 0;
  let count = 0;
  for (const part of graphemeSegmenter.segment(text)) {
    if (count === max) return text.slice(0, end);
    end = part.index + part.segment.length;
    count++;
  }
  return text;
}

/** The number of code points. */
export function codePointLength(text: string): number {
  let count = 0;
  for (const _ of text) count++;
  return count;
}

/** The first `max` code points. */
export function cutCodePoints(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = 0;
  let count = 0;
  for (const point of text) {
    if (count === max) return text.slice(0, end);
    end += point.length;
    count++;
  }
  return text;
}
