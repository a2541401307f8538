// Drives the built pages in Debian's Chromium against a scripted bridge: every call the page makes
// is recorded and answered from a table, and events are pushed with the backend's own envelope.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { mkdirSync } from 'node:fs';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const dist = resolve(here, '..', 'dist');
export const shots = resolve(here, 'shots');
export const ORIGIN = 'http://plivek.test';
export const THEMES = ['nord', 'cyber', 'dracula', 'ocean'];

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

function chromiumPath() {
  if (process.env.PLIVEK_CHROMIUM) return process.env.PLIVEK_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      /* try the next name */
    }
  }
  throw new Error('chromium is not installed: run scripts/setup');
}

export async function launch() {
  if (!existsSync(join(dist, 'main.html'))) throw new Error(`The pages are not built: run frontend/build (${dist})`);
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: ['--disable-gpu', '--font-render-hinting=none'] });
}

/// The backend's push envelope, with every character outside ASCII written as a \u escape.
export function envelope(event, data) {
  const enc = (v) => JSON.stringify(v ?? null).replace(/[\u0080-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
  return `window.plivek && plivek.on(${enc(event)}, ${enc(data)})`;
}

// Runs in the page before its scripts: the host's injected call function, scripted.
function bridgeScript(answers) {
  const table = { ...answers };
  const calls = [];
  window.__bridge = {
    calls,
    answer(name, value) {
      table[name] = value;
    },
    reset() {
      calls.length = 0;
    },
  };
  window.plivek_call = (name, args) => {
    calls.push({ name, args, plivekReady: !!(window.plivek && typeof window.plivek.on === 'function'), t: performance.now() });
    if (!(name in table)) return Promise.reject(new Error(`unknown operation ${name}`));
    const a = table[name];
    if (a && typeof a === 'object' && '__reject' in a) return Promise.reject(new Error(a.__reject));
    if (a && typeof a === 'object' && '__byArg' in a) {
      const key = JSON.stringify(args[0] ?? null);
      return Promise.resolve(key in a.__byArg ? a.__byArg[key] : a.__default);
    }
    if (a && typeof a === 'object' && '__echoArgs' in a) {
      const t = String(args[0] ?? '');
      if (/[\r\n]/.test(t.trim())) return Promise.resolve({ ok: false, args: t, argv: [], error: 'Arguments must be on one line.' });
      const trimmed = t.trim();
      return Promise.resolve({ ok: true, args: trimmed, argv: trimmed ? (trimmed.match(/"[^"]*"|\S+/g) ?? []).map((s) => s.replace(/^"|"$/g, '')) : [] });
    }
    if (a && typeof a === 'object' && '__delay' in a) return new Promise((r) => setTimeout(() => r(a.value), a.__delay));
    return Promise.resolve(a === undefined ? null : structuredClone(a));
  };
}

export async function openPage(browser, name, answers, { width = 1180, height = 760 } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1 });
  await context.route(`${ORIGIN}/**`, (route) => {
    const url = new URL(route.request().url());
    const file = normalize(join(dist, decodeURIComponent(url.pathname)));
    if (!file.startsWith(dist) || !existsSync(file)) return route.fulfill({ status: 404, body: 'not found' });
    return route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
  });
  // Anything outside the pages' own origin is a fault: the pages load nothing from the network.
  const outside = [];
  await context.route((url) => !url.href.startsWith(ORIGIN) && !url.href.startsWith('data:'), (route) => {
    outside.push(route.request().url());
    return route.abort();
  });
  await context.addInitScript(bridgeScript, answers);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // The policy refusing a handler in hostile markup is the defence at work, not a fault of the
  // page; the tests check separately that such markup never ran.
  page.on('console', (m) => m.type() === 'error' && !m.text().includes('Content Security Policy') && errors.push(m.text()));
  await page.goto(`${ORIGIN}/${name}.html`);
  return { page, context, errors, outside };
}

export const push = (page, event, data) => page.evaluate(envelope(event, data));
export const calls = (page, name) => page.evaluate((n) => window.__bridge.calls.filter((c) => !n || c.name === n), name ?? null);
export const resetCalls = (page) => page.evaluate(() => window.__bridge.reset());
export const answer = (page, name, value) => page.evaluate(([n, v]) => window.__bridge.answer(n, v), [name, value]);

export async function waitForCall(page, name, count = 1, timeout = 3000) {
  await page.waitForFunction(([n, c]) => window.__bridge.calls.filter((x) => x.name === n).length >= c, [name, count], { timeout });
  return calls(page, name);
}

export async function shot(page, file, opts = {}) {
  mkdirSync(shots, { recursive: true });
  // Let transitions settle so the picture shows the resting state.
  await page.waitForTimeout(350);
  await page.screenshot({ path: join(shots, file), ...opts });
}
