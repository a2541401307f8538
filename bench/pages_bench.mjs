// The pages' speed in Chromium: how long a library of 1,000 tools takes from the state snapshot's
// answer to its first paint, and how many frames 100 "progress" events a second cost for 10 s.
//
//   node bench/pages_bench.mjs [--smoke] [--rounds N] [--out FILE]
//
// --smoke: 100 tools and 1 s of events, one round. Prints one JSON record (and writes it to FILE).
import { writeFileSync } from 'node:fs';
import { card, mainAnswers, snapshot } from '../frontend/e2e/fixtures.mjs';
import { launch, openPage } from '../frontend/e2e/harness.mjs';

const argv = process.argv.slice(2);
const smoke = argv.includes('--smoke');
const opt = (name, fallback) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : fallback;
};
const rounds = smoke ? 1 : Number(opt('--rounds', 5));
const tools = smoke ? 100 : 1000;
const seconds = smoke ? 1 : 10;
const out = opt('--out', null);

function libraryOf(n) {
  const cats = ['Engineering', 'Office', 'Data', 'Support', 'Finance', 'Design'];
  return Array.from({ length: n }, (_, i) =>
    card(`Tool ${String(i).padStart(4, '0')}`, {
      category: cats[i % cats.length],
      installed: i % 2 === 1,
      update: i % 7 === 1,
      running: i % 11 === 1,
      favorite: i % 13 === 0,
      description: `Does thing number ${i} for the team that asked for it, and a little more.`,
      updated: `2024-0${1 + (i % 9)}-1${i % 10}`,
    }),
  );
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const browser = await launch();
try {
  const apps = libraryOf(tools);
  const answers = mainAnswers(snapshot({ apps }));

  const paint = [];
  let shown = 0;
  for (let r = 0; r < rounds; r++) {
    const { page, context } = await openPage(browser, 'main', answers);
    await page.waitForFunction(() => performance.getEntriesByName('plivek-painted').length > 0, null, { timeout: 10000 });
    const m = await page.evaluate(() => {
      const [s] = performance.getEntriesByName('plivek-state');
      const [p] = performance.getEntriesByName('plivek-painted');
      return { ms: p.startTime - s.startTime, cards: Number(p.detail) || 0 };
    });
    if (m.cards === 0) throw new Error('the measured paint showed no card');
    paint.push(m.ms);
    shown = m.cards;
    await context.close();
  }

  // 100 events a second for the tools in view, pushed in the page as the backend pushes them,
  // while every frame's interval is recorded; the same time without events is the baseline.
  const { page, context } = await openPage(browser, 'main', answers);
  await page.waitForSelector('.card');
  const frames = (withEvents) =>
    page.evaluate(
      ([withEvents, seconds]) =>
        new Promise((done) => {
          const names = [...document.querySelectorAll('.card-name')].map((n) => n.textContent);
          const gaps = [];
          let last = performance.now();
          let sent = 0;
          const end = last + seconds * 1000;
          const timer = withEvents
            ? setInterval(() => {
                const name = names[sent % names.length];
                const percent = Math.floor(sent / names.length) % 101;
                window.plivek.on('progress', { name, percent, stage: percent < 80 ? 'Downloading' : 'Verifying' });
                sent++;
              }, 10)
            : null;
          const tick = (t) => {
            gaps.push(t - last);
            last = t;
            if (t < end) requestAnimationFrame(tick);
            else {
              if (timer) clearInterval(timer);
              const frame = median(gaps.slice(5));
              const dropped = gaps.slice(1).reduce((n, g) => n + Math.max(0, Math.round(g / frame) - 1), 0);
              done({ dropped, frames: gaps.length, sent, frame, worst: Math.max(...gaps.slice(1)) });
            }
          };
          function median(xs) {
            const s = [...xs].sort((a, b) => a - b);
            return s[s.length >> 1];
          }
          requestAnimationFrame((t) => {
            last = t;
            requestAnimationFrame(tick);
          });
        }),
      [withEvents, seconds],
    );
  const idle = await frames(false);
  const busy = await frames(true);
  await context.close();

  const result = {
    smoke,
    rounds,
    tools,
    cards_in_view: shown,
    first_paint_ms: median(paint),
    first_paint_all_ms: paint.map((x) => Math.round(x * 10) / 10),
    progress_seconds: seconds,
    progress_events: busy.sent,
    progress_dropped_frames: busy.dropped,
    progress_worst_frame_ms: Math.round(busy.worst * 10) / 10,
    idle_dropped_frames: idle.dropped,
    frame_ms: Math.round(busy.frame * 100) / 100,
  };
  const text = JSON.stringify(result);
  if (out) writeFileSync(out, text + '\n');
  console.log(text);
} finally {
  await browser.close();
}
