import { describe, expect, it } from 'vitest';
import { extractArtifacts, previewDocument } from '../src/chat/artifacts';

const fence = (lang: string, code: string) => '```' + lang + '\n' + code + '```';

describe('extractArtifacts', () => {
  it('skips short code without using a number', () => {
    const text = `${fence('html', '<b>x</b>')}\ntext\n${fence('svg', '<svg width="10" height="10"><rect/></svg>')}`;
    expect(extractArtifacts(text).map((a) => a.title)).toEqual(['Artifact #1 (SVG)']);
  });

  it('lower-cases the language and calls an unnamed one "text"', () => {
    expect(extractArtifacts(fence('HTML', '<p>hello world</p>'))[0]).toMatchObject({ language: 'html', title: 'Artifact #1 (HTML)' });
    expect(extractArtifacts(fence('', 'some longer text'))[0]).toMatchObject({ language: 'text', title: 'Artifact #1 (TEXT)' });
  });

  it('prefers the longer language names (tsx before ts)', () => {
    expect(extractArtifacts(fence('tsx', 'const a = <div/>;'))[0].language).toBe('tsx');
  });

  it('a fence in another language starts no match; its closing fence may start one', () => {
    const text = '```go\nfunc main() {}\n```\nprose between the blocks\n```';
    const artifacts = extractArtifacts(text);
    expect(artifacts).toHaveLength(1);
    expect(artifacts[0]).toMatchObject({ language: 'text', code: 'prose between the blocks' });
  });
});

describe('previewDocument', () => {
  it('centres SVG on a dark page and leaves HTML as written', () => {
    const svg = { language: 'svg', code: '<svg></svg>', title: 't' };
    expect(previewDocument(svg)).toContain('<body style="margin:0;display:flex;align-items:center;justify-content:center;min-height:100vh;background:#09090b"><svg></svg></body>');
    expect(previewDocument({ ...svg, language: 'html', code: '<p>x</p>' })).toBe('<p>x</p>');
  });
});
