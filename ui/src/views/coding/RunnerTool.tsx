import { useEffect, useRef, useState } from 'react';
import {
  COMPILE_DELAY_MS,
  RUNNER_CLEARED_TEXT,
  RUNNER_COMPILING_TEXT,
  RUNNER_LANGUAGES,
  RUNNER_SAMPLE,
  RUNNER_START_TEXT,
  outcomeText,
  preparedOutput,
  runInSandbox,
  type RunnerLanguage,
  type SandboxRun,
} from './runner';
import { CodeArea } from './CodeArea';

export function RunnerTool() {
  const [language, setLanguage] = useState<RunnerLanguage>('rust');
  const [source, setSource] = useState(RUNNER_SAMPLE);
  const [output, setOutput] = useState(RUNNER_START_TEXT);
  const [running, setRunning] = useState(false);
  const host = useRef<HTMLDivElement>(null);
  const current = useRef<{ delay?: ReturnType<typeof setTimeout>; run?: SandboxRun } | null>(null);

  // A new run, or leaving the view, ends the one before: its frame goes and its result is dropped.
  const stop = () => {
    if (!current.current) return;
    clearTimeout(current.current.delay);
    current.current.run?.cancel();
    current.current = null;
  };
  useEffect(() => stop, []);

  const run = () => {
    stop();
    const mine: { delay?: ReturnType<typeof setTimeout>; run?: SandboxRun } = {};
    current.current = mine;
    setRunning(true);
    setOutput(RUNNER_COMPILING_TEXT);
    mine.delay = setTimeout(() => {
      setRunning(false);
      const prepared = preparedOutput(language);
      if (prepared !== null || !host.current) {
        setOutput(prepared ?? '');
        current.current = null;
        return;
      }
      mine.run = runInSandbox(source, host.current);
      void mine.run.result.then((result) => {
        if (result.outcome === 'cancelled') return;
        if (current.current === mine) current.current = null;
        setOutput(outcomeText(result));
      });
    }, COMPILE_DELAY_MS);
  };

  return (
    <section className="vd-panel" aria-label="Runner">
      <div className="vd-row vd-wrap">
        <select aria-label="Runner language" value={language} onChange={(e) => setLanguage(e.target.value as RunnerLanguage)}>
          {RUNNER_LANGUAGES.map((l) => <option key={l.value} value={l.value}>{l.label}</option>)}
        </select>
        <button type="button" className="primary-btn" disabled={running} onClick={run}>
          {running ? 'Executing...' : '▶ Run Code'}
        </button>
      </div>
      <CodeArea label="Runner source" value={source} onChange={setSource} />
      <div className="vd-row vd-spread">
        <span className="vd-section-title">● Console Output</span>
        <button type="button" onClick={() => setOutput(RUNNER_CLEARED_TEXT)}>Clear</button>
      </div>
      <pre className="vd-output" aria-label="Console Output" aria-live="polite">{output}</pre>
      <div ref={host} data-testid="runner-host" />
    </section>
  );
}
