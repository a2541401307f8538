import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { mainApi } from '../bridge';
import { formatBytes } from '../logic/format';
import { applyRead, emptyLog, levelClass, type LogView } from '../logic/logs';
import { Confirm } from './Dialog';
import { attempt, toast } from './store';

const POLL_MS = 1500;
const LEVELS = ['ALL', 'INFO', 'WARNING', 'ERROR'];

export function Logs() {
  const [log, setLog] = useState<LogView>(emptyLog);
  const [follow, setFollow] = useState(true);
  const [level, setLevel] = useState('ALL');
  const [confirm, setConfirm] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const offset = useRef<number | null>(null);

  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout>;
    const read = async () => {
      try {
        const r = await mainApi.readLogs(offset.current);
        if (!live) return;
        setError(null);
        setLog((v) => {
          const next = applyRead(offset.current === null ? emptyLog() : v, r);
          offset.current = next.offset;
          return next;
        });
      } catch (e) {
        if (live) setError(e instanceof Error ? e.message : String(e));
      }
      if (live) timer = setTimeout(read, POLL_MS);
    };
    void read();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);

  // Following keeps the newest line in view; scrolling up stops following.
  useLayoutEffect(() => {
    const el = list.current;
    if (el && follow) el.scrollTop = el.scrollHeight;
  }, [log, follow, level]);

  const clear = async () => {
    setConfirm(false);
    const ok = await attempt('Logs', () => mainApi.clearLogs());
    if (ok === false) toast('The log could not be cleared: another program may hold it open.', false);
    offset.current = null;
    setLog((v) => ({ ...emptyLog(), generation: v.generation + 1 }));
  };
  const shown = level === 'ALL' ? log.entries : log.entries.filter((e) => e.level.toUpperCase() === level);

  return (
    <section class="logs" aria-labelledby="logs-title">
      <div class="toolbar">
        <h1 class="view-title" id="logs-title">
          Logs
        </h1>
        <span class="muted small">
          {formatBytes(log.total)}
          {log.rotated ? ` in ${log.rotated + 1} files` : ''}
        </span>
        <span class="spacer" />
        <label class="select">
          <span class="sr-only">Level</span>
          <select aria-label="Show level" value={level} onChange={(e) => setLevel((e.target as HTMLSelectElement).value)}>
            {LEVELS.map((l) => (
              <option value={l}>{l === 'ALL' ? 'All levels' : l[0] + l.slice(1).toLowerCase()}</option>
            ))}
          </select>
        </label>
        <label class="check">
          <input type="checkbox" checked={follow} onChange={(e) => setFollow((e.target as HTMLInputElement).checked)} /> Follow new lines
        </label>
        <button type="button" class="btn secondary small" onClick={() => void attempt('Logs', () => mainApi.openLogFolder())}>
          Open folder
        </button>
        <button type="button" class="btn danger-ghost small" onClick={() => setConfirm(true)}>
          Clear
        </button>
      </div>
      {error && (
        <p class="notice warning" role="alert">
          The log could not be read: {error}
        </p>
      )}
      <div
        class="log-list mono"
        ref={list}
        tabIndex={0}
        role="log"
        aria-label="Application log"
        onScroll={(e) => {
          const el = e.currentTarget as HTMLDivElement;
          const atBottom = el.scrollHeight - el.scrollTop - el.clientHeight < 24;
          if (!atBottom && follow) setFollow(false);
        }}
      >
        {log.truncated && <div class="log-more muted">Older lines are in the log files; open the folder to see them.</div>}
        {shown.length === 0 && <div class="muted log-empty">{log.offset === null ? 'Reading the log…' : 'The log is empty.'}</div>}
        {shown.map((e) => (
          <div class={`log-line ${levelClass(e.level)}`}>
            <span class="log-time">{e.time}</span>
            <span class="log-level">{e.level}</span>
            <span class="log-msg">{e.msg}</span>
          </div>
        ))}
      </div>
      {log.path && <div class="log-path muted small mono">{log.path}</div>}
      {confirm && (
        <Confirm
          title="Clear the log?"
          text="The log and its older copies are emptied. This cannot be undone."
          confirm="Clear"
          danger
          onDone={(ok) => (ok ? void clear() : setConfirm(false))}
        />
      )}
    </section>
  );
}
