// Opening the machine comparison for two machines of 10,000 plug-ins each (11,500 rows of
// effects that differ) in Chromium through the automation bridge: from the click on Compare
// in the header to its first rows on screen, the longest task of the page's thread from that
// click until it has been idle for a while, and the elements in the document then; over a few
// runs, each opening from the library. Run from the repository root after a build:
//
//   dbus-run-session -- bash scripts/test-session.sh node bench/compare_page.mjs [runs]
import { startSession, until, untilHeaderFree } from '../tests/e2e/harness.mjs';
import { benchInventory, fmt, peerInventory } from './library_fixture.mjs';

const RUNS = Number(process.argv[2] ?? 5);
const PLUGINS = 10000;
const PEER = { name: 'Bench Studio', model: 'Mac14,13' };
// After the first rows, how long the page is watched for further long tasks.
const SETTLE_MS = 2000;

// Armed before the click: resolves with the click's time to the first rows painted (the frame
// after the one that drew them has begun), the longest task seen from the click to the end of
// the watch, and the document's element count.
const ARM = (settleMs) => {
  window.__opened = new Promise((resolve) => {
    const tasks = [];
    const longTasks = new PerformanceObserver((list) => tasks.push(...list.getEntries()));
    longTasks.observe({ type: 'longtask' });
    let clicked;
    window.addEventListener('click', (e) => (clicked = e.timeStamp), { capture: true, once: true });
    new MutationObserver((_, observer) => {
      if (!document.querySelector('[data-testid=compare-row]')) return;
      observer.disconnect();
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          const firstRows = performance.now() - clicked;
          setTimeout(() => {
            longTasks.disconnect();
            const seen = tasks.filter((t) => t.startTime + t.duration >= clicked).map((t) => t.duration);
            resolve({ firstRows, longest: Math.max(0, ...seen), elements: document.getElementsByTagName('*').length });
          }, settleMs);
        }),
      );
    }).observe(document.body, { childList: true, subtree: true });
  });
};

const session = await startSession({
  dataPrefix: 'bench-data',
  account: { email: 'bench.compare@example.com', password: 'bench-password' },
  settings: { permissionsOnboardingShown: true },
  async prepare({ cloud, here }) {
    await cloud.submitInventory(here, benchInventory(PLUGINS));
    await cloud.submitInventory(PEER, peerInventory(PLUGINS));
  },
  signedIn: true,
});
const { page } = session;
try {
  await until(async () => (await page.getByTestId('result-count').count()) > 0, 'the library', 60000);
  await untilHeaderFree(page, 60000);
  const firstRows = [];
  const longest = [];
  let elements = 0;
  for (let run = 0; run < RUNS; run++) {
    await page.evaluate(() => new Promise((resolve) => requestIdleCallback(() => resolve(), { timeout: 5000 })));
    await page.waitForTimeout(500);
    await page.evaluate(ARM, SETTLE_MS);
    await page.getByTitle('Compare machines').click();
    const opened = await page.evaluate(() => window.__opened);
    firstRows.push(opened.firstRows);
    longest.push(opened.longest);
    elements = opened.elements;
    await page.getByTitle('Close Compare').click();
    await page.getByTestId('plugin-list').waitFor();
  }
  console.log(`comparison of 2 machines x ${PLUGINS} plug-ins, ${RUNS} runs (from the click on Compare)`);
  console.log(`  first rows shown:            ${fmt(firstRows)}`);
  console.log(`  longest task (0: none over 50 ms): ${fmt(longest)}`);
  console.log(`  elements in the document:    ${elements}`);
} finally {
  await session.stop();
}
