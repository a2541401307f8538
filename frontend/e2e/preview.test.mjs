import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { calls, launch, openPage, push, resetCalls, shot, THEMES, waitForCall } from './harness.mjs';
import { previewAnswers, snapshot, tiny } from './fixtures.mjs';

let browser;
before(async () => (browser = await launch()));
after(async () => browser?.close());

// The popup size the preview controller gives for n windows at scale 1.
const size = (n) => ({ width: n * 232 + (n - 1) * 8 + 16, height: 164 + 16 });
const render = (token, n, placement = 'above') => ({
  token,
  app: 'Build Monitor',
  icon: tiny,
  placement,
  windows: Array.from({ length: n }, (_, i) => ({ hwnd: 0x10000 + i, title: i === 0 ? 'Build Monitor — main branch, 3 failing jobs and a long title' : `Job ${i} log` })),
});

describe('preview page', () => {
  let page, errors;
  before(async () => {
    ({ page, errors } = await openPage(browser, 'preview', previewAnswers(), size(2)));
    await waitForCall(page, 'get_state');
  });

  test('defines its receiver before it asks for its state', async () => {
    const [g] = await calls(page);
    assert.equal(g.name, 'get_state', 'the first call');
    assert.equal(g.plivekReady, true);
  });

  test('each render is answered with its token and one box per window, inside its card', async () => {
    await push(page, 'render', render(7, 2));
    const [l] = await waitForCall(page, 'layout');
    assert.equal(l.args[0], 7);
    const boxes = l.args[1];
    assert.deepEqual(boxes.map((b) => b.hwnd), [0x10000, 0x10001]);
    const { width, height } = size(2);
    for (const [i, b] of boxes.entries()) {
      const card = await page.locator('.pcard').nth(i).boundingBox();
      assert.ok(b.x >= card.x && b.x + b.w <= card.x + card.width, `box ${i} within its card across`);
      assert.ok(b.y >= card.y && b.y + b.h <= card.y + card.height, `box ${i} within its card down`);
      assert.ok(b.x + b.w <= width && b.y + b.h <= height, 'inside the popup');
      assert.ok(b.w > 150 && b.h > 100, 'a thumbnail of useful size');
    }
    // Cards sit 8 px apart with 8 px around them, as the popup was sized for.
    const c0 = await page.locator('.pcard').nth(0).boundingBox();
    assert.equal(Math.round(c0.x), 8);
    await resetCalls(page);
    await push(page, 'render', render(8, 1, 'left'));
    const [l2] = await waitForCall(page, 'layout');
    assert.equal(l2.args[0], 8);
    assert.equal(l2.args[1].length, 1);
  });

  test('a render without windows is still answered', async () => {
    await resetCalls(page);
    await push(page, 'render', { ...render(9, 0), windows: [] });
    const [l] = await waitForCall(page, 'layout');
    assert.deepEqual(l.args, [9, []]);
  });

  test('clicking a card activates its window; its close button only closes', async () => {
    await push(page, 'render', render(10, 2));
    await waitForCall(page, 'layout');
    await resetCalls(page);
    await page.locator('.pcard').nth(1).locator('.pcard-main').click();
    assert.deepEqual((await waitForCall(page, 'activate'))[0].args, [0x10001]);
    await page.getByRole('button', { name: 'Close Job 1 log' }).click();
    assert.deepEqual((await waitForCall(page, 'close_window'))[0].args, [0x10001]);
    assert.equal((await calls(page, 'activate')).length, 1);
  });

  test('enter and leave, then clear empties the popup', async () => {
    await page.mouse.move(-1, -1);
    await resetCalls(page);
    await page.mouse.move(100, 80);
    await waitForCall(page, 'enter');
    await page.evaluate(() => document.querySelector('.preview').dispatchEvent(new MouseEvent('mouseleave')));
    await waitForCall(page, 'leave');
    await push(page, 'clear', null);
    await page.waitForFunction(() => document.querySelectorAll('.pcard').length === 0);
  });

  test('a reload asks for the state again', async () => {
    await page.reload();
    await waitForCall(page, 'get_state');
    assert.deepEqual(errors, []);
  });
});

describe('preview in each theme', () => {
  for (const theme of THEMES) {
    test(theme, async () => {
      const { page, context, errors } = await openPage(browser, 'preview', previewAnswers(snapshot({ theme })), size(3));
      await waitForCall(page, 'get_state');
      await push(page, 'render', render(1, 3));
      await waitForCall(page, 'layout');
      await page.evaluate((c) => (document.documentElement.style.background = c), theme === 'ocean' ? '#c9d6e3' : '#10131a');
      await page.locator('.pcard').nth(0).hover();
      await shot(page, `preview-${theme}.png`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});
