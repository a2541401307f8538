import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { calls, launch, openPage, push, resetCalls, shot, THEMES, waitForCall } from './harness.mjs';
import { card, dockAnswers, dockEntries, library, snapshot } from './fixtures.mjs';

let browser;
before(async () => (browser = await launch()));
after(async () => browser?.close());

const lastResize = async (page) => (await calls(page, 'resize')).at(-1)?.args[0];

describe('dock page', () => {
  let page, errors;
  before(async () => {
    ({ page, errors } = await openPage(browser, 'dock', dockAnswers(), { width: 400, height: 56 }));
    await page.waitForSelector('.dock-item');
  });

  test('defines its receiver and drop target before it asks for its state', async () => {
    const [g] = await calls(page);
    assert.equal(g.name, 'get_state', 'the first call');
    assert.equal(g.plivekReady, true);
    assert.equal(await page.evaluate(() => typeof window.plivek.dropTarget), 'function');
    assert.equal(await page.evaluate(() => window.plivek.dropTarget()), null);
  });

  test('favourites first, running dots and window counts', async () => {
    const labels = await page.locator('.dock-item').evaluateAll((els) => els.map((e) => e.dataset.app));
    assert.deepEqual(labels, ['Build Monitor', 'Data Query', 'Label Printer', 'Ticket Desk']);
    assert.equal(await page.locator('.dock-item.running').count(), 1);
    assert.equal(await page.locator('[data-app="Build Monitor"] .dock-count').textContent(), '2');
    await push(page, 'running', { 'Ticket Desk': 1 });
    await page.locator('[data-app="Ticket Desk"].running').waitFor();
    assert.equal(await page.locator('.dock-item.running').count(), 1);
    assert.equal(await page.locator('[data-app="Ticket Desk"] .dock-count').count(), 0);
  });

  test('reports its natural length, again when the list or the edge changes', async () => {
    const row = await lastResize(page);
    const bar = await page.locator('.dock').boundingBox();
    assert.equal(row, Math.ceil(bar.width));
    const apps = [...library(), card('Extra Tool', { installed: true })];
    await resetCalls(page);
    await push(page, 'apps', dockEntries(apps));
    await waitForCall(page, 'resize');
    const longer = await lastResize(page);
    assert.equal(longer - row, 50, 'one more icon and its gap');

    await resetCalls(page);
    await page.setViewportSize({ width: 56, height: 400 });
    await push(page, 'dock', { auto_hide: false, edge: 'left' });
    await waitForCall(page, 'resize');
    await page.locator('.dock.vertical').waitFor();
    const col = await lastResize(page);
    const vbar = await page.locator('.dock').boundingBox();
    assert.equal(col, Math.ceil(vbar.height));
    assert.equal(Math.round(vbar.width), 56);
    assert.equal(await page.locator('.dock').getAttribute('aria-orientation'), 'vertical');
    // Same icons, other axis: the same length.
    assert.equal(col, longer);
    await resetCalls(page);
    await push(page, 'dock', { auto_hide: true, edge: 'right' });
    await page.locator('.dock.edge-right').waitFor();
    await page.waitForTimeout(50);
    assert.equal((await calls(page, 'resize')).length, 0, 'no report when the length did not change');
    await page.setViewportSize({ width: 450, height: 56 });
    await push(page, 'dock', { auto_hide: false, edge: 'bottom' });
    await page.locator('.dock.horizontal').waitFor();
  });

  test('hover reports the icon rectangle; leaving ends the hover once', async () => {
    await resetCalls(page);
    const icon = page.locator('[data-app="Data Query"]');
    const box = await icon.boundingBox();
    await icon.hover();
    const [h] = await waitForCall(page, 'hover');
    assert.equal(h.args[0], 'Data Query');
    assert.deepEqual(h.args[1], { left: box.x, top: box.y, width: box.width, height: box.height });
    // Across to the next icon: no hover_end between the two.
    await page.locator('[data-app="Label Printer"]').hover();
    await waitForCall(page, 'hover', 2);
    await page.mouse.move(5, 28);
    await waitForCall(page, 'hover_end');
    await page.waitForTimeout(120);
    assert.equal((await calls(page, 'hover_end')).length, 1);
  });

  test('click, right-click, drag from the background', async () => {
    await resetCalls(page);
    await page.locator('[data-app="Ticket Desk"]').click();
    assert.deepEqual((await waitForCall(page, 'click'))[0].args, ['Ticket Desk']);
    await page.locator('[data-app="Ticket Desk"]').click({ button: 'right', position: { x: 10, y: 12 } });
    const [m] = await waitForCall(page, 'context_menu');
    const box = await page.locator('[data-app="Ticket Desk"]').boundingBox();
    assert.equal(m.args[0], 'Ticket Desk');
    // Page coordinates of the click, in whole CSS pixels.
    assert.ok(Number.isInteger(m.args[1]) && Math.abs(m.args[1] - (box.x + 10)) <= 1, `x ${m.args[1]}`);
    assert.ok(Number.isInteger(m.args[2]) && Math.abs(m.args[2] - (box.y + 12)) <= 1, `y ${m.args[2]}`);
    const bar = await page.locator('.dock').boundingBox();
    await page.mouse.click(bar.x + bar.width - 4, bar.y + 28, { button: 'right' });
    const menus = await waitForCall(page, 'context_menu', 2);
    assert.equal(menus[1].args[0], null);
    await page.mouse.move(bar.x + bar.width - 4, bar.y + 28);
    await page.mouse.down();
    await waitForCall(page, 'begin_drag');
    await page.mouse.up();
    await page.locator('.dock-home').click();
    await waitForCall(page, 'open_main');
    assert.equal((await calls(page, 'begin_drag')).length, 1, 'a press on an icon does not drag');
  });

  test('keyboard: Enter clicks, the menu key opens the menu at the icon', async () => {
    await resetCalls(page);
    await page.locator('[data-app="Label Printer"]').focus();
    await page.keyboard.press('Enter');
    assert.deepEqual((await waitForCall(page, 'click'))[0].args, ['Label Printer']);
    await page.keyboard.press('Shift+F10');
    assert.equal((await waitForCall(page, 'context_menu'))[0].args[0], 'Label Printer');
  });

  test('a file drag names the icon under it; flash and dropped show', async () => {
    const name = await page.evaluate(() => {
      const target = document.querySelector('[data-app="Data Query"] .app-icon');
      const dt = new DataTransfer();
      target.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
      target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
      return window.plivek.dropTarget();
    });
    assert.equal(name, 'Data Query');
    await push(page, 'dropped', { app: 'Data Query', count: 2 });
    assert.equal(await page.locator('[data-app="Data Query"] .dock-drop').textContent(), '+2');
    await push(page, 'flash', null);
    await page.locator('.dock.flash').waitFor();
  });

  test('a reload asks for the state again', async () => {
    await page.reload();
    await page.waitForSelector('.dock-item');
    assert.equal((await calls(page, 'get_state')).length, 1);
    assert.deepEqual(errors, []);
  });
});

describe('dock in each theme and orientation', () => {
  for (const theme of THEMES) {
    test(theme, async () => {
      for (const edge of ['bottom', 'left']) {
        const vertical = edge === 'left';
        const snap = snapshot({ theme, dock: { auto_hide: false, edge }, running: { 'Build Monitor': 2, 'Ticket Desk': 1 } });
        const { page, context, errors } = await openPage(browser, 'dock', dockAnswers(snap), vertical ? { width: 56, height: 300 } : { width: 300, height: 56 });
        await page.waitForSelector('.dock-item');
        const length = (await waitForCall(page, 'resize')).at(-1).args[0];
        // The window takes the length the page asked for, as the dock controller does.
        await page.setViewportSize(vertical ? { width: 56, height: length } : { width: length, height: 56 });
        await page.locator('[data-app="Data Query"]').hover();
        const bg = theme === 'ocean' ? '#c9d6e3' : '#10131a';
        await page.evaluate((c) => (document.documentElement.style.background = c), bg);
        await shot(page, `dock-${theme}-${vertical ? 'column' : 'row'}.png`);
        assert.deepEqual(errors, []);
        await context.close();
      }
    });
  }
});
