import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { answer, calls, launch, openPage, push, resetCalls, shot, THEMES, waitForCall } from './harness.mjs';
import { card, mainAnswers, snapshot } from './fixtures.mjs';

let browser;
before(async () => (browser = await launch()));
after(async () => browser?.close());

const cardOf = (page, name) => page.locator('.card', { has: page.getByRole('button', { name: new RegExp(`^${name},`) }) });

describe('main page', () => {
  let page, errors, outside;
  before(async () => {
    ({ page, errors, outside } = await openPage(browser, 'main', mainAnswers()));
    await page.waitForSelector('.card');
  });

  test('asks for its state once its receiver is in place, and shows every card state', async () => {
    const [first] = await calls(page);
    assert.equal(first.name, 'get_state', 'the first call');
    assert.equal(first.plivekReady, true);
    const chips = await page.locator('.card .chip:not(.subtle)').allTextContents();
    assert.deepEqual(chips.slice(0, 6), [
      'Running · 2 windows',
      'Available',
      'Update to v2.1.0',
      'Program missing',
      'Installed outside the launcher',
      'Installed',
    ]);
    // The busy tool shows its progress in place of the state.
    assert.match(await cardOf(page, 'Zeta Sync').locator('.progress-text').textContent(), /Downloading\s*35%/);
    assert.equal(await page.title(), 'Plivek Launcher v2.1');
  });

  test('progress events move the bar without moving the card', async () => {
    const c = cardOf(page, 'Zeta Sync');
    const box = await c.boundingBox();
    const footer = await c.locator('.card-foot').boundingBox();
    for (const [percent, stage] of [[60, 'Downloading'], [90, 'Verifying'], [100, 'Keeping your settings']]) {
      await push(page, 'progress', { name: 'Zeta Sync', percent, stage });
    }
    await page.waitForFunction(() => document.body.textContent.includes('Keeping your settings'));
    assert.deepEqual(await c.boundingBox(), box);
    assert.deepEqual(await c.locator('.card-foot').boundingBox(), footer);
    assert.equal(await c.getByRole('progressbar').getAttribute('aria-valuenow'), '100');
    // The task ends: the next card list has it installed and idle.
    const apps = snapshot().apps.map((a) => (a.name === 'Zeta Sync' ? { ...a, busy: null, installed: true } : a));
    await push(page, 'apps', apps);
    await page.waitForFunction(() => !document.querySelector('.card.working .stage')?.textContent?.includes('Keeping'));
    assert.equal(await c.locator('.chip').first().textContent(), 'Installed');
  });

  test('texts from the backend arrive intact and are shown as text', async () => {
    const text = 'Café Reports: kept your settings (a.ini, "b" <c>\\d) — new defaults saved as *.new';
    await push(page, 'toast', { text });
    await push(page, 'toast', { text: 'Zeta Sync was not installed: <img src=x onerror="window.__pwned=1">', ok: false });
    await page.waitForSelector('.toast.error');
    const texts = await page.locator('.toast-text').allTextContents();
    assert.ok(texts.includes(text));
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('.toast.error').getAttribute('role'), 'alert');
  });

  test('search, category and scope narrow the list', async () => {
    await page.fill('#library-search', 'warehouse');
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 1);
    await page.fill('#library-search', '');
    await page.selectOption('select[aria-label="Category"]', 'Office');
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 2);
    await page.selectOption('select[aria-label="Category"]', '');
    await page.getByRole('tab', { name: /Updates/ }).click();
    assert.deepEqual(await page.locator('.card-name').allTextContents(), ['Data Query']);
    await page.getByRole('tab', { name: /All/ }).click();
  });

  test('a card action calls the backend with the tool, and a refusal ends its waiting state', async () => {
    await answer(page, 'install', false);
    await resetCalls(page);
    await cardOf(page, 'Café Reports').getByRole('button', { name: 'Install Café Reports' }).click();
    const [c] = await waitForCall(page, 'install');
    assert.deepEqual(c.args, ['Café Reports']);
    await page.waitForFunction(() => !document.querySelector('.card.working .stage')?.textContent?.includes('Starting'));
    // Favourite: the page takes the new state from the answer, no event comes.
    await cardOf(page, 'Café Reports').getByRole('button', { name: 'Add Café Reports to favourites' }).click();
    await page.getByRole('button', { name: 'Remove Café Reports from favourites' }).waitFor();
  });

  test('the title bar moves, maximises and closes the window', async () => {
    await resetCalls(page);
    const bar = page.locator('.titlebar .titlebar-status');
    await bar.click({ position: { x: 400, y: 10 } });
    await waitForCall(page, 'win_begin_move');
    await bar.dblclick({ position: { x: 400, y: 10 } });
    await waitForCall(page, 'win_toggle_maximize');
    await page.getByRole('button', { name: 'Restore' }).waitFor();
    await push(page, 'maximized', false);
    await page.getByRole('button', { name: 'Maximise' }).waitFor();
    await page.locator('.resize-bottomright').dispatchEvent('mousedown', { button: 0 });
    const [r] = await waitForCall(page, 'win_begin_resize');
    assert.deepEqual(r.args, ['bottomright']);
    await page.getByRole('button', { name: 'Minimise' }).click();
    await page.getByRole('button', { name: 'Close', exact: true }).click();
    await page.getByRole('button', { name: 'Switch to the dock' }).click();
    for (const n of ['win_minimize', 'win_close', 'switch_to_dock']) await waitForCall(page, n);
  });

  test('online state and the launcher update banner follow their events', async () => {
    await push(page, 'online', false);
    await page.locator('.titlebar .net.offline').waitFor();
    await push(page, 'online', true);
    await page.locator('.titlebar .net.online', { hasText: 'checked' }).waitFor();
    await push(page, 'launcher_update', { latest_version: '2.2', url: '/launcher/setup.exe', sha256: 'ab' });
    await page.getByRole('region', { name: 'Launcher update' }).getByRole('button', { name: 'Install' }).click();
    await waitForCall(page, 'install_launcher_update');
    await push(page, 'launcher_progress', { percent: 47, stage: 'Downloading' });
    await page.getByText('Downloading · 47%').waitFor();
    await push(page, 'toast', { text: 'Launcher update failed: SHA256 verification failed. The installer may be corrupted.', ok: false });
    await page.getByRole('region', { name: 'Launcher update' }).getByRole('button', { name: 'Not now' }).click();
    await waitForCall(page, 'dismiss_launcher_update');
    await page.getByRole('region', { name: 'Launcher update' }).waitFor({ state: 'detached' });
    await push(page, 'guided_install', { name: 'Label Printer', file: 'C:\\Temp\\labels-setup.exe', elevated: true });
    await page.getByText('The Label Printer installer is open.').waitFor();
  });

  test('details: the README is sanitised, and the arguments editor previews the split', async () => {
    await answer(page, 'readme', '<h2>Hi</h2><script>window.__pwned=2</script><img src="x" onerror="window.__pwned=3"><a href="javascript:window.__pwned=4">link</a><p onclick="x()">Body</p>');
    await cardOf(page, 'Ticket Desk').getByRole('button', { name: /^Ticket Desk,/ }).click();
    await page.locator('.readme h2').waitFor();
    const html = await page.locator('.readme').innerHTML();
    assert.doesNotMatch(html, /script|onerror|onclick|javascript:/i);
    await page.locator('.readme a').click();
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    const input = page.getByLabel('Launch arguments');
    await page.waitForFunction(() => document.querySelector('.args-editor input')?.value === '--queue "first line"');
    await resetCalls(page);
    await input.fill('--open "C:\\My files\\a.txt" -v');
    await page.waitForFunction(() => document.querySelectorAll('.argv .arg').length === 3);
    assert.deepEqual(await page.locator('.argv .arg').allTextContents(), ['--open', 'C:\\My files\\a.txt', '-v']);
    const previews = await calls(page, 'preview_launch_args');
    assert.equal(previews.at(-1).args[0], '--open "C:\\My files\\a.txt" -v');
    assert.ok(previews.length <= 2, `one check per pause in typing, not per key (${previews.length})`);
    await input.press('Enter');
    const [saved] = await waitForCall(page, 'set_launch_args');
    assert.deepEqual(saved.args, ['Ticket Desk', '--open "C:\\My files\\a.txt" -v']);
  });

  test('details: uninstall asks first; the icon upload shows what it will do', async () => {
    await resetCalls(page);
    await page.getByRole('button', { name: 'Uninstall', exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Uninstall Ticket Desk?').waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await calls(page, 'uninstall')).length, 0);
    await page.getByRole('button', { name: 'Upload icon' }).click();
    await dialog.getByText('the admin password would travel unencrypted').waitFor();
    await dialog.getByRole('button', { name: 'Upload' }).click();
    await waitForCall(page, 'upload_icon');
    await page.getByText('The icon of Ticket Desk was uploaded (4312 bytes)').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('#library-search').waitFor();
  });

  test('settings: server test wording, and the install folder plan then a move with progress', async () => {
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('button', { name: 'Test' }).click();
    await page.getByText('Cannot connect: check the address, port and network').waitFor();
    await page.fill('#server-url', 'http://tools.example.lan:5000/?x=1');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText('The server address cannot contain ? or #').waitFor();

    await answer(page, 'set_check_interval', { ok: false, error: 'Unsupported interval: 900s' });
    await page.selectOption('#interval', '900');
    await page.getByText('Unsupported interval: 900s').waitFor();
    assert.equal(await page.locator('#interval').inputValue(), '300', 'the list shows the interval in force');

    await page.getByRole('button', { name: 'Browse…' }).click();
    const [plan] = await waitForCall(page, 'relocation_plan');
    assert.deepEqual(plan.args, ['D:\\Tools']);
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Installer tools stay where their installers put them: Label Printer.').waitFor();
    await dialog.getByText(/Move 3 tools.*700 MB/).waitFor();
    await dialog.getByRole('button', { name: 'Move my tools here' }).click();
    await push(page, 'relocate_progress', { done: 2, total: 5, name: 'Data Query' });
    await dialog.getByText('2 of 5').waitFor();
    const [rel] = await waitForCall(page, 'relocate');
    assert.deepEqual(rel.args, ['D:\\Tools', 'move']);
    await page.getByText('The install folder is now D:\\Tools').waitFor();
    await dialog.waitFor({ state: 'detached' });
  });

  test('settings: a blocked plan offers neither choice', async () => {
    await answer(page, 'relocation_plan', {
      old: 'C:\\PlivekTools', new: 'C:\\PlivekTools\\sub', apps: [], items: [], bytes: 0, same_volume: true, library_exists: false, conflicts: [],
      blockers: ['Choose a folder outside the current install folder.'], warnings: [], can_move: false, can_switch: false, external_apps: [],
    });
    await page.fill('#new-folder', 'C:\\PlivekTools\\sub');
    await page.press('#new-folder', 'Enter');
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Choose a folder outside the current install folder.').waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Move my tools here' }).isDisabled(), true);
    assert.equal(await dialog.getByRole('button', { name: 'Switch to this folder' }).isDisabled(), true);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
  });

  test('report form: field errors before sending, the server wording after', async () => {
    await resetCalls(page);
    await page.getByRole('button', { name: 'Report an issue' }).click();
    await page.getByRole('button', { name: 'Send report' }).click();
    await page.getByText('Add a short title.').waitFor();
    await page.getByText('Describe what happened (at least 10 characters).').waitFor();
    assert.equal((await calls(page, 'report_issue')).length, 0);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'report-title');
    await page.fill('#report-title', '  Crash when the queue is empty  ');
    await page.fill('#report-description', 'The window closes when the queue has no tickets.');
    await page.getByRole('button', { name: 'Send report' }).click();
    const [r] = await waitForCall(page, 'report_issue');
    assert.deepEqual(r.args, [null, 'Bug Report', '  Crash when the queue is empty  ', 'The window closes when the queue has no tickets.']);
    await page.getByText('This server does not accept reports (no /api/feedback).').waitFor();
    await answer(page, 'report_issue', { ok: false, errors: { title: 'Keep the title under 120 characters.' } });
    await page.getByRole('button', { name: 'Send report' }).click();
    await page.getByText('Keep the title under 120 characters.').waitFor();
  });

  test('logs: the tail first, then only what was appended, levels marked', async () => {
    await resetCalls(page);
    await page.getByRole('button', { name: 'Logs' }).click();
    await page.locator('.log-line.error').waitFor();
    const reads = await waitForCall(page, 'read_logs', 2, 5000);
    assert.deepEqual(reads.map((c) => c.args[0]), [null, 420]);
    assert.match(await page.locator('.log-line.error .log-msg').textContent(), /Traceback[\s\S]*worker 2/);
    assert.equal(await page.locator('.log-line.warning').count(), 1);
  });

  test('keyboard: tab reaches the controls with a visible focus ring', async () => {
    await page.getByRole('button', { name: 'Library' }).click();
    await page.locator('#library-search').focus();
    await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return s.outlineStyle !== 'none' || s.boxShadow !== 'none';
    });
    assert.ok(ring, 'the focused control shows a ring');
    // Every button has a name a screen reader can read.
    const unnamed = await page.evaluate(() =>
      [...document.querySelectorAll('button')].filter((b) => !(b.getAttribute('aria-label') || b.textContent.trim())).length,
    );
    assert.equal(unnamed, 0);
  });

  test('a file dropped on the window does not replace the page', async () => {
    const kept = await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['x'], 'notes.txt', { type: 'text/plain' }));
      const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt });
      const drop = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt });
      document.querySelector('.card').dispatchEvent(over);
      document.querySelector('.card').dispatchEvent(drop);
      return over.defaultPrevented && drop.defaultPrevented;
    });
    assert.equal(kept, true);
  });

  test('a reload asks for the state again', async () => {
    await page.reload();
    await page.waitForSelector('.card');
    const gets = await calls(page, 'get_state');
    assert.equal(gets.length, 1);
    assert.equal(gets[0].plivekReady, true);
    assert.deepEqual(errors, []);
    assert.deepEqual(outside, []);
  });
});

describe('main page in each theme', () => {
  for (const theme of THEMES) {
    test(theme, async () => {
      const snap = snapshot({ theme, launcher_update: { latest_version: '2.2' }, debug: true });
      const { page, context, errors } = await openPage(browser, 'main', mainAnswers(snap));
      await page.waitForSelector('.card');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      await push(page, 'toast', { text: 'Data Query v2.1.0 is ready' });
      await shot(page, `main-${theme}-library.png`);
      await page.getByRole('button', { name: /^Data Query,/ }).click();
      await page.locator('.readme h1').waitFor();
      await shot(page, `main-${theme}-details.png`);
      await page.getByRole('button', { name: 'Settings' }).click();
      await page.getByText('Last checked').waitFor();
      await shot(page, `main-${theme}-settings.png`);
      await page.evaluate(() => document.querySelector('.settings').scrollTo(0, 99999));
      await shot(page, `main-${theme}-settings-end.png`);
      await page.getByRole('button', { name: 'Browse…' }).click();
      await page.getByRole('dialog').waitFor();
      await shot(page, `main-${theme}-relocate.png`);
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'Logs' }).click();
      await page.locator('.log-line.error').waitFor();
      await shot(page, `main-${theme}-logs.png`);
      await page.getByRole('button', { name: 'Report an issue' }).click();
      await page.fill('#report-title', 'Crash when the queue is empty');
      await page.getByRole('button', { name: 'Send report' }).click();
      await page.getByText('Describe what happened').waitFor();
      await shot(page, `main-${theme}-report.png`);
      await page.getByRole('button', { name: 'Diagnostics' }).click();
      await shot(page, `main-${theme}-diagnostics.png`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

test('at the smallest window size nothing overflows sideways', async () => {
  const apps = [
    ...snapshot().apps,
    card('An Extremely Long Tool Name That Goes On And On Beyond Any Card', { description: 'x'.repeat(400), category: 'A category with a long name' }),
  ];
  const { page, context, errors } = await openPage(browser, 'main', mainAnswers(snapshot({ apps })), { width: 880, height: 580 });
  await page.waitForSelector('.card');
  const overflow = () =>
    page.evaluate(() => {
      const wide = [...document.querySelectorAll('.card, .toolbar, .details-head, .details-desc, .details-actions, .panel, .banner')].filter(
        (e) => e.getBoundingClientRect().right > window.innerWidth + 0.5,
      );
      return { page: document.documentElement.scrollWidth > window.innerWidth, items: wide.map((e) => e.className) };
    });
  assert.deepEqual(await overflow(), { page: false, items: [] });
  await shot(page, 'main-nord-smallest.png');
  await page.getByRole('button', { name: /^An Extremely Long/ }).click();
  await page.locator('.readme').waitFor();
  assert.deepEqual(await overflow(), { page: false, items: [] });
  assert.equal(await page.locator('.details-meta').getByText(/^Installed v/).count(), 0, 'no installed version for a tool that is not installed');
  await shot(page, 'main-nord-smallest-details.png');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a large library draws only the rows in view, and scrolling brings the rest', async () => {
  const apps = Array.from({ length: 600 }, (_, i) => card(`Tool ${String(i).padStart(3, '0')}`));
  const { page, context, errors } = await openPage(browser, 'main', mainAnswers(snapshot({ apps })));
  await page.waitForSelector('.card');
  const drawn = await page.locator('.card').count();
  assert.ok(drawn > 6 && drawn < 60, `${drawn} cards drawn of 600`);
  for (const top of [20000, 1e9, 0]) {
    await page.evaluate((t) => document.querySelector('.vgrid').scrollTo(0, t), top);
    const expected = top === 0 ? 'Tool 000' : top > 1e6 ? 'Tool 599' : null;
    if (expected) await page.locator('.card-name', { hasText: expected }).waitFor();
    else await page.waitForFunction(() => !document.querySelector('.card-name')?.textContent?.startsWith('Tool 000'));
    assert.ok((await page.locator('.card').count()) < 60);
  }
  assert.equal(await page.locator('[aria-posinset="1"]').count(), 1);
  assert.deepEqual(errors, []);
  await context.close();
});
